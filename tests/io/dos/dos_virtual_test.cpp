/*
 * Exercises the script commands for virtual files through a DosVm: windows cut from a container
 * file, windows over script strings, and packed files. Each window is reached by the name that
 * DefineVirtualFile or DefineVirtualFileFromString returns, and FileSize, FilePart, FileToString,
 * OpenFile and Eof all read through that name. Packed files are checked against python's zlib in
 * both directions, so python3 must be on the path.
 */
#include <string>

#include "runtime/errcodes.h"
#include "tests/io/dos/dos_test_vm.h"

namespace {

// The container holds bytes 0 to 199, so the window at offset 100 of length 20 must return bytes
// 100 to 119. Its name carries the offset, the length, the display name and the container path.
TEST(DosVirtual, WindowsOfFilesAndStrings) {
  DosVm vm;
  std::string data(200, '\0');
  for (int i = 0; i < 200; i++) data[i] = char(i);
  WriteFileBytes(vm.Path("data.bin"), data);
  std::string name = vm.One("DefineVirtualFile", {vm.Path("data.bin"), 100, 20, "pic.png"}).str;
  EXPECT_EQ(name, ":::chunk100:20*pic.png/" + vm.Path("data.bin"));
  EXPECT_EQ(vm.One("FileSize", {name}).num, 20);
  EXPECT_EQ(vm.One("FilePart", {name}).str, "pic.png");
  EXPECT_EQ(vm.One("FileToString", {name}).str, data.substr(100, 20));
  // A window of length zero is refused, and a file window cannot be dropped with the string-window
  // command.
  EXPECT_EQ(vm.Code("DefineVirtualFile", {vm.Path("data.bin"), 0, 0, "x"}), uint32_t(ERR_WRONGUSAGE));
  EXPECT_EQ(vm.Code("UndefineVirtualStringFile", {name}), uint32_t(ERR_WRONGUSAGE));

  std::string text = "hello\nworld\n";
  std::string s = vm.One("DefineVirtualFileFromString", {text, "t.txt"}).str;
  // Only the prefix of a string window's name is fixed, so only the prefix is checked.
  ASSERT_EQ(s.rfind(":::chunkS", 0), 0u);
  EXPECT_EQ(vm.One("FileToString", {s}).str, text);
  ASSERT_EQ(vm.Code("OpenFile", {1, s}), 0u);
  EXPECT_EQ(vm.One("ReadLine", {1}).str, "hello");
  // A file still reads the window: it cannot go yet.
  EXPECT_EQ(vm.Code("UndefineVirtualStringFile", {s}), uint32_t(ERR_LOCKEDOBJ));
  vm.Call("CloseFile", {1});
  EXPECT_EQ(vm.Code("UndefineVirtualStringFile", {s}), 0u);
  // Once it is undefined, the name reads as a missing file, and dropping it a second time is a
  // usage error.
  EXPECT_EQ(vm.Code("FileToString", {s}), uint32_t(ERR_READFILE));
  EXPECT_EQ(vm.Code("UndefineVirtualStringFile", {s}), uint32_t(ERR_WRONGUSAGE));
  // A name made up by a script reaches no memory.
  EXPECT_EQ(vm.Code("FileToString", {":::chunkS1:100*x/7f0000001000"}), uint32_t(ERR_READFILE));
  EXPECT_EQ(vm.Code("UndefineVirtualStringFile", {":::chunkS1:100*x/7f0000001000"}), uint32_t(ERR_WRONGUSAGE));
}

// A window reaching past its container's end holds only the bytes that are there: FileSize,
// FileLength, FileToString and Eof all tell the same length.
TEST(DosVirtual, AWindowPastItsContainerHoldsTheBytesThere) {
  DosVm vm;
  WriteFileBytes(vm.Path("c.bin"), "0123456789");
  struct Row {
    int offset, length;
    std::string bytes;
  } rows[] = {{5, 20, "56789"}, {0, 10, "0123456789"}, {10, 1, ""}, {12, 3, ""}};
  // An offset of 5 in a 10-byte container with length 20 keeps 5 bytes. Offsets 10 and 12 start at
  // or past the end and keep none, so Eof is set at once.
  for (const Row &r : rows) {
    std::string name = vm.One("DefineVirtualFile", {vm.Path("c.bin"), r.offset, r.length, "w"}).str;
    std::string where = std::to_string(r.offset) + ":" + std::to_string(r.length);
    EXPECT_EQ(vm.One("FileSize", {name}).num, double(r.bytes.size())) << where;
    EXPECT_EQ(vm.One("FileToString", {name}).str, r.bytes) << where;
    ASSERT_EQ(vm.Code("OpenFile", {1, name}), 0u) << where;
    EXPECT_EQ(vm.One("FileLength", {1}).num, double(r.bytes.size())) << where;
    EXPECT_EQ(vm.One("Eof", {1}).num, r.bytes.empty() ? 1 : 0) << where;
    vm.Call("CloseFile", {1});
  }
  // A window of a container that is not there keeps its stated length until it is read.
  std::string missing = vm.One("DefineVirtualFile", {vm.Path("none.bin"), 0, 7, "m"}).str;
  EXPECT_EQ(vm.One("FileSize", {missing}).num, 7);
}

// Packed files against python's zlib, in both directions.
TEST(DosVirtual, PackedFilesMatchZlib) {
  DosVm vm;
  struct Row {
    const char *name;
    std::string bytes;
  } rows[] = {{"empty", ""}, {"text", "packed text packed text packed text"}, {"large", std::string(100000, 'z')}};
  for (const Row &r : rows) {
    WriteFileBytes(vm.Path("in.bin"), r.bytes);
    // CompressFile returns the size of the packed file it wrote, and that size is checked against
    // the bytes on disk.
    double size = vm.One("CompressFile", {vm.Path("in.bin"), vm.Path("p.qmpk")}).num;
    std::string packed = ReadFileBytes(vm.Path("p.qmpk"));
    EXPECT_EQ(size, double(packed.size())) << r.name;
    // A packed file is the tag QMPK, then four zero bytes, then a zlib stream, which is why python
    // reads from offset 8.
    EXPECT_EQ(packed.substr(0, 8), std::string("QMPK\0\0\0\0", 8)) << r.name;
    std::string peer = Shell("python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                             "sys.stdout.buffer.write(zlib.decompress(d[8:]))\" " + vm.Path("p.qmpk"));
    EXPECT_EQ(peer, r.bytes) << r.name;
    // The peer packs; we unpack.
    Shell("python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
          "open(sys.argv[2],'wb').write(b'QMPK'+bytes(4)+zlib.compress(d, 9))\" " +
          vm.Path("in.bin") + " " + vm.Path("py.qmpk"));
    // DecompressFile returns the unpacked length, so the empty row must give zero.
    EXPECT_EQ(vm.One("DecompressFile", {vm.Path("py.qmpk"), vm.Path("out.bin")}).num, double(r.bytes.size()));
    EXPECT_EQ(ReadFileBytes(vm.Path("out.bin")), r.bytes) << r.name;
  }
  WriteFileBytes(vm.Path("bad.qmpk"), "QMZX\0\0\0\0xxxx");
  // A wrong tag is refused before any output file is made.
  EXPECT_EQ(vm.Code("DecompressFile", {vm.Path("bad.qmpk"), vm.Path("never.bin")}), uint32_t(ERR_PAKFORMAT));
  EXPECT_EQ(vm.One("Exists", {vm.Path("never.bin")}).num, 0);
  std::string packed = ReadFileBytes(vm.Path("py.qmpk"));
  // py.qmpk now holds the packing of the last row, 100000 bytes, and dropping its last six bytes
  // cuts the zlib stream short.
  WriteFileBytes(vm.Path("cut.qmpk"), packed.substr(0, packed.size() - 6));
  EXPECT_EQ(vm.Code("DecompressFile", {vm.Path("cut.qmpk"), vm.Path("o.bin")}), uint32_t(ERR_ZLIBDATA));
  WriteFileBytes(vm.Path("tail.qmpk"), packed + "trailing");
  // Bytes after the end of the zlib stream are ignored.
  EXPECT_EQ(vm.Code("DecompressFile", {vm.Path("tail.qmpk"), vm.Path("o.bin")}), 0u);
}

}  // namespace

/*
 * Drives the VM's native interface directly, with a fresh ExecVm in each test: stack edits and
 * type queries, upvalue and registry pseudo-indices, calls whose native return value becomes the
 * status, table traversal, metatables, stack-level debug info, and strings filled in place before
 * they are pushed. The open-string tests measure allocation through G(L)->nblocks and tighten
 * G(L)->memlimit, so each one takes a count first and checks that refused or released strings
 * bring it back. The natives are captureless lambdas, so what they observe comes back through
 * static variables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/errcodes.h"
#include "runtime/vm/vm_debug.h"
#include "runtime/vm/vm_mem.h"
#include "runtime/vm/vm_string.h"
#include "tests/runtime/vm/exec_test_util.h"

TEST(Api, StackAndQueries) {
  ExecVm vm;
  VmState *L = vm.L;
  // After these pushes the stack is 1, nil, "x"; index 5 lies past the top, so it reads as
  // VM_TNONE and converts to 0.
  vm_pushnumber(L, 1);
  vm_pushnil(L);
  vm_pushstring(L, "x");
  EXPECT_EQ(vm_type(L, 5), VM_TNONE);
  EXPECT_EQ(vm_tonumber(L, 5), 0);
  EXPECT_EQ(vm_isnumber(L, 2), 1);  // nil counts as a number
  EXPECT_EQ(vm_tonumber(L, 2), 0);
  EXPECT_EQ(vm_isstring(L, 2), 0);
  // The string check has to come before this call, because vm_tostring rewrites the nil in slot 2
  // into an empty string, as the next line confirms.
  EXPECT_STREQ(vm_tostring(L, 2), "");
  EXPECT_EQ(vm_type(L, 2), VM_TSTRING);  // converted in place
  EXPECT_EQ(vm_toboolean(L, 1), 1);
  vm_pushnumber(L, 0);
  EXPECT_EQ(vm_toboolean(L, -1), 1);  // the interface's truth: only nil and false are false
  // A negative top counts from the current one: with 4 values, -2 leaves 3.
  vm_settop(L, -2);
  EXPECT_EQ(vm_gettop(L), 3);
  // A null pointer pushes nil rather than a string.
  vm_pushstring(L, nullptr);
  EXPECT_EQ(vm_type(L, -1), VM_TNIL);
  vm_settop(L, 0);
  EXPECT_EQ(vm_gettop(L), 0);
  // Concatenating zero values pushes an empty string, so the stack holds one value again.
  vm_concat(L, 0);
  EXPECT_STREQ(vm_tostring(L, -1), "");
  vm_newtable(L);
  // A table without a metatable answers 0 and pushes nothing, so the top stays 2.
  EXPECT_EQ(vm_getmetatable(L, -1), 0);
  EXPECT_EQ(vm_gettop(L), 2);
  // A request for 3000 free slots is refused while 100 is granted.
  EXPECT_EQ(vm_checkstack(L, 3000), 0);
  EXPECT_EQ(vm_checkstack(L, 100), 1);
  std::string text = "Print(1)";
  // Source text is not a compiled chunk, so loading fails on its signature and pushes nothing, as
  // the unchanged top of 2 shows.
  EXPECT_EQ(vm_loadbuffer(L, text.data(), text.size(), "=t"), ERR_BADSIGNATURE);
  EXPECT_EQ(vm_gettop(L), 2);
}

TEST(Api, InsertRemoveReplaceAndFormat) {
  ExecVm vm;
  VmState *L = vm.L;
  // Trace: 1 2 3, then push 9 gives 1 2 3 9; insert at 1 gives 9 1 2 3; remove 3 gives 9 1 3; push
  // 7 and replace 2 gives 9 7 3.
  for (int i = 1; i <= 3; i++) vm_pushnumber(L, i);
  vm_pushnumber(L, 9);
  vm_insert(L, 1);
  vm_remove(L, 3);
  vm_pushnumber(L, 7);
  vm_replace(L, 2);
  std::string s;
  for (int i = 1; i <= vm_gettop(L); i++) s += ValueText(L, i) + " ";
  EXPECT_EQ(s, "9 7 3 ");
}

TEST(Api, PseudoIndicesAndUpvalues) {
  ExecVm vm;
  VmState *L = vm.L;
  vm_pushstring(L, "up1");
  vm_pushnumber(L, 2);
  // The two pushed values become upvalues 1 and 2 and leave the stack; upvalue 3 was never given,
  // so it reads VM_TNONE and the closure pushes true.
  vm_pushcclosure(L, [](VmState *L) -> uint32_t {
    vm_pushvalue(L, vm_upvalueindex(1));
    vm_pushvalue(L, vm_upvalueindex(2));
    vm_pushboolean(L, vm_type(L, vm_upvalueindex(3)) == VM_TNONE);
    return 3;
  }, 2);
  // With VM_MULTRET all three results stay, at indices 1 to 3, since the closure took the two
  // values that were below it.
  EXPECT_EQ(vm_pcall(L, 0, VM_MULTRET, 0), 0u);
  EXPECT_EQ(ValueText(L, 1) + ValueText(L, 2) + ValueText(L, 3), "'up1'2true");
  vm_pushstring(L, "k");
  vm_pushnumber(L, 5);
  // The registry is a table at a pseudo-index: a key stored with vm_settable reads back with
  // vm_gettable.
  vm_settable(L, VM_REGISTRYINDEX);
  vm_pushstring(L, "k");
  vm_gettable(L, VM_REGISTRYINDEX);
  EXPECT_EQ(vm_tonumber(L, -1), 5);
}

TEST(Api, CallReturnsTheNativeErrorCodeAndPcallCatchesRaises) {
  ExecVm vm;
  VmState *L = vm.L;
  vm_pushcfunction(L, [](VmState *) -> uint32_t { return 1055; });
  // An unprotected call returns the native's nonzero return value as the status instead of
  // raising.
  EXPECT_EQ(vm_call(L, 0, 0), 1055u);
  vm_pushcfunction(L, [](VmState *L) -> uint32_t {
    vm_pushnumber(L, 1);
    vm_pushnumber(L, 0);
    vm_newtable(L);
    vm_concat(L, 2);  // raises
    return 0;
  });
  int top = vm_gettop(L);
  EXPECT_EQ(vm_pcall(L, 0, 0, 0), ERR_CONCAT);
  EXPECT_EQ(vm_gettop(L), top - 1);  // the function is dropped, no error value
}

TEST(Api, NextAndMetatables) {
  ExecVm vm;
  VmState *L = vm.L;
  vm_newtable(L);
  for (int i = 1; i <= 3; i++) {
    vm_pushnumber(L, i * 10);
    // Values 10, 20 and 30 go to slots 1 to 3 of the table at index 1, and the string key "a" goes
    // in through vm_rawset.
    vm_rawseti(L, 1, i);
  }
  vm_pushstring(L, "a");
  vm_pushnumber(L, 1);
  vm_rawset(L, 1);
  std::string keys;
  vm_pushnil(L);
  // vm_next takes the previous key from the top (nil starts the walk) and pushes key and value;
  // popping only the value leaves the key for the next step. The integer keys come out first, in
  // order, then "a".
  while (vm_next(L, 1)) {
    keys += ValueText(L, -2) + " ";
    vm_pop(L, 1);
  }
  EXPECT_EQ(keys, "1 2 3 'a' ");
  vm_newtable(L);
  // A table accepts a metatable and answers 1; setting nil afterwards removes it.
  EXPECT_EQ(vm_setmetatable(L, 1), 1);
  EXPECT_EQ(vm_getmetatable(L, 1), 1);
  vm_pushnil(L);
  vm_setmetatable(L, 1);
  EXPECT_EQ(vm_getmetatable(L, 1), 0);
  vm_pushnumber(L, 1);
  vm_newtable(L);
  // Index -2 is the number 1 here, since the new table sits above it; a number refuses a metatable
  // with 0.
  EXPECT_EQ(vm_setmetatable(L, -2), 0);
}

TEST(Api, CaseInsensitiveLessThan) {
  ExecVm vm;
  VmState *L = vm.L;
  vm_pushstring(L, "abc");
  vm_pushstring(L, "ABD");
  EXPECT_EQ(vm_lessthan(L, 1, 2, 1), 0);  // 'a' > 'A' by byte order
  // With 0 the comparison ignores case, so "abc" against "ABD" orders like "abc" against "abd" and
  // answers 1.
  EXPECT_EQ(vm_lessthan(L, 1, 2, 0), 1);
}

TEST(Debug, InfoNamesAndLocals) {
  ExecVm vm;
  VmState *L = vm.L;
  // The native is a captureless lambda, so the text it builds goes through a static string that is
  // cleared before the run.
  static std::string seen;
  seen.clear();
  vm_pushcfunction(L, [](VmState *L) -> uint32_t {
    VmDebug ar;
    // Walks levels from 0 upward until vm_getstack finds no frame; "Snl" fills what, name,
    // namewhat and currentline for each level.
    for (int level = 0; vm_getstack(L, level, &ar); level++) {
      vm_getinfo(L, "Snl", &ar);
      seen += std::string(ar.what) + ":" + (ar.name ? ar.name : "-") + ":" + ar.namewhat + ":" +
              std::to_string(ar.currentline) + " ";
    }
    return 0;
  });
  vm_pushstring(L, "probe");
  vm_insert(L, -2);
  // vm_insert puts "probe" below the function, so vm_settable stores the native as the global
  // probe.
  vm_settable(L, VM_GLOBALSINDEX);
  ASSERT_EQ(vm.Run(R"asm(
.func maxstack=4 source="@dbg.qms"
  .k "f" "record"
  .local "(for index)" 0 9
      CLOSURE   0 p0 @1
      SETGLOBAL 0 k0 @1
      NEWTABLE  1 0 0 @2
      SETTABLE  1 k0 0 @2
      SELF      2 1 k0 @3
      CALL      2 2 1 @3
      GETGLOBAL 2 k1 @4
      MOVE      3 0 @4
      CALL      2 2 1 @4
      RETURN    0 1 @5
  .func line=7 params=1 maxstack=3
    .k "probe"
      GETGLOBAL 1 k0 @8
      CALL      1 1 1 @8
      RETURN    0 1 @9
  .end
.end
)asm"),
            0u);
  EXPECT_EQ(seen, "C:probe:global:-1 Quenmoor:f:method:8 main:-::3 ");
  // ">" with a number on the top.
  vm_pushcfunction(L, [](VmState *L) -> uint32_t {
    VmDebug a;
    vm_pushnumber(L, 3);
    // With ">" vm_getinfo expects a function on the top; the number 3 there raises
    // ERR_FUNCEXPECTED, which the pcall below catches.
    vm_getinfo(L, ">S", &a);
    return 0;
  });
  EXPECT_EQ(vm_pcall(L, 0, 0, 0), ERR_FUNCEXPECTED);
}

// A string filled in place interns like one pushed whole: equal content gives the one string
// (an existing one wins) and a shorter fill keeps only the filled bytes.
TEST(Api, OpenStringsInternByContent) {
  struct Case {
    const char *name;
    std::string existing;  // pushed first with vm_pushlstring; empty: nothing
    size_t asked;
    std::string filled;
  };
  const Case cases[] = {
      {"new text", "", 5, "hello"},
      {"equal to an existing string", "hello", 5, "hello"},
      {"shorter than asked", "", 64, "abc"},
      {"shorter and equal to an existing one", "abc", 64, "abc"},
      {"empty", "", 0, ""},
      {"zero bytes inside", "", 3, std::string("a\0b", 3)},
      {"long, same length as an existing one but different", std::string(4096, 'x'), 4096,
       std::string(4095, 'x') + "y"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExecVm vm;
    VmState *L = vm.L;
    // An existing string lands at index 1, where the last check reads it.
    if (!c.existing.empty()) vm_pushlstring(L, c.existing.data(), c.existing.size());
    char *data = vm_openstring(L, c.asked);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, c.filled.data(), c.filled.size());
    // The length given here, not the asked size, sets the string's length: 64 asked with "abc"
    // filled yields a 3-byte string.
    vm_pushopenstring(L, data, c.filled.size());
    ASSERT_EQ(vm_strlen(L, -1), c.filled.size());
    EXPECT_EQ(std::string(vm_tostring(L, -1), c.filled.size()), c.filled);
    EXPECT_EQ(vm_tostring(L, -1)[c.filled.size()], '\0');
    // Pushing the same bytes whole must find the string just made instead of creating another.
    vm_pushlstring(L, c.filled.data(), c.filled.size());
    EXPECT_EQ(vm_tostring(L, -1), vm_tostring(L, -2)) << "the same string object";
    if (!c.existing.empty()) {
      // In the long case both strings are 4096 bytes and differ only in the last byte, so their
      // pointers must differ.
      EXPECT_EQ(vm_tostring(L, 1) == vm_tostring(L, -1), c.existing == c.filled);
    }
  }
}

// An open string grown step by step keeps what it holds, wherever its block moves, and a step
// the memory limit forbids is refused without a raise, leaving the bytes as they were.
TEST(Api, OpenStringsGrowKeepingTheirBytes) {
  ExecVm vm;
  VmState *L = vm.L;
  size_t before = G(L)->nblocks;
  std::string expected;
  char *data = vm_openstring(L, 16);
  ASSERT_NE(data, nullptr);
  size_t size = 16;
  // Sizes run 16, 64, and so on up to 4194304 (ten steps), each step growing the block to four
  // times the current size; the loop ends with size at 16777216 and expected holding 4194304
  // bytes.
  for (; size <= (8u << 20); size *= 4) {
    // The letters repeat every 23 bytes, so bytes copied to a wrong offset would not compare
    // equal.
    for (size_t i = expected.size(); i < size; i++) expected += char('a' + i % 23);
    std::memcpy(data, expected.data(), size);
    char *grown = vm_resizeopenstring(L, data, size * 4);
    ASSERT_NE(grown, nullptr) << size;
    data = grown;
    EXPECT_EQ(std::memcmp(data, expected.data(), size), 0) << size;
  }
  // The limit leaves room for about one more megabyte, far below the 64 MiB asked next.
  G(L)->memlimit = G(L)->nblocks + (1u << 20);
  EXPECT_EQ(vm_resizeopenstring(L, data, size * 4), nullptr) << "beyond the memory limit: an answer, not a raise";
  G(L)->memlimit = 0;
  EXPECT_EQ(vm_resizeopenstring(L, data, VM_MAXSTRLEN + size_t(1)), nullptr);
  EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0) << "a refusal leaves the bytes";
  // The 16 MiB block is pushed with only its first 4 MiB filled, so the string equals expected
  // exactly.
  vm_pushopenstring(L, data, expected.size());
  EXPECT_EQ(std::string(vm_tostring(L, -1), vm_strlen(L, -1)), expected);
  vm_settop(L, 0);
  // With the stack empty and the threshold at 0, the string can be collected before the count is
  // compared.
  vm_setgcthreshold(L, 0);
  EXPECT_EQ(G(L)->nblocks, before) << "every byte counted on the way is given back";
}

TEST(Api, OpenStringsRefuseWhatCannotBeMadeAndGiveBackWhatIsNotPushed) {
  ExecVm vm;
  VmState *L = vm.L;
  size_t before = G(L)->nblocks;
  // An open string is counted in nblocks as soon as it is made, and vm_freeopenstring gives the
  // count back without a push.
  char *data = vm_openstring(L, 1000);
  ASSERT_NE(data, nullptr);
  EXPECT_GT(G(L)->nblocks, before);
  vm_freeopenstring(L, data);
  EXPECT_EQ(G(L)->nblocks, before);
  EXPECT_EQ(vm_openstring(L, VM_MAXSTRLEN + size_t(1)), nullptr);
  G(L)->memlimit = G(L)->nblocks + (1u << 20);
  EXPECT_EQ(vm_openstring(L, 2u << 20), nullptr) << "beyond the memory limit: an answer, not a raise";
  // The refused request leaves no blocks counted.
  EXPECT_EQ(G(L)->nblocks, before);
  G(L)->memlimit = 0;
}

// A callback raises the depth only while it runs, also when it fails; vm_keeperrorstate puts
// back what a failure inside its work changed.
TEST(Api, CallbacksAndKeptErrorState) {
  ExecVm vm;
  VmState *L = vm.L;
  // Static, so the captureless case functions can report the depth seen while they ran.
  static uint32_t depthInside;
  struct Case {
    const char *name;
    VmCFunction f;
    bool protectedCall;
    uint32_t code;
  } cases[] = {
      {"call, success", [](VmState *L) -> uint32_t { depthInside = vm_callbackdepth(L); return 0; }, false, 0},
      {"call, error code", [](VmState *L) -> uint32_t { depthInside = vm_callbackdepth(L); return 1055; }, false, 1055},
      {"pcall, raise", [](VmState *L) -> uint32_t {
         depthInside = vm_callbackdepth(L);
         vm_raise(L, ERR_WRONGUSAGE);
       }, true, ERR_WRONGUSAGE},
  };
  for (const Case &c : cases) {
    depthInside = 0;
    vm_pushcfunction(L, c.f);
    // vm_callback returns the native's own status; vm_pcallback catches the raise and returns its
    // code.
    EXPECT_EQ(c.protectedCall ? vm_pcallback(L, 0, 0) : vm_callback(L, 0, 0), c.code) << c.name;
    EXPECT_EQ(depthInside, 1u) << c.name;
    EXPECT_EQ(vm_callbackdepth(L), 0u) << c.name;
  }

  vm_seterrorplace(L, 12, "LoadBrush", nullptr);
  vm_keeperrorstate(
      L, [](void *ud) {
        auto *L = static_cast<VmState *>(ud);
        vm_seterrorplace(L, 99, "FreeBrush", nullptr);
        G(L)->err.lastcode = ERR_MEM;
      },
      L);
  EXPECT_EQ(vm_geterrorline(L), 12);
  EXPECT_STREQ(G(L)->err.funcname, "LoadBrush");
  EXPECT_EQ(vm_getlasterror(L), 0u);
}

// A short string filled in place goes, once collected, to the pool of short strings, which
// hands its block out again at the size class's full size: every length up to the pool's
// largest class, asked at its own size or larger, ends in a block of that full size (the
// sanitizer build stops the program on any other). The pool's next strings then fill it.
TEST(Api, ShortOpenStringsEndInBlocksOfThePool) {
  ExecVm vm;
  VmState *L = vm.L;
  // Lengths go on while the string's size stays within VM_SMALLBYTES + 16, a little past the
  // pool's largest class.
  for (size_t len = 0; vm_sizestring(len) <= VM_SMALLBYTES + 16; len++) {
    // Each length is asked at its own size and at five bytes more; the fill letters depend on
    // asked, so for a nonzero length the two strings differ and neither interns onto the other.
    for (size_t asked : {len, len + 5}) {
      char *data = vm_openstring(L, asked);
      ASSERT_NE(data, nullptr);
      for (size_t i = 0; i < len; i++) data[i] = char('a' + (i + asked) % 26);
      vm_pushopenstring(L, data, len);
      ASSERT_EQ(vm_strlen(L, -1), len);
    }
  }
  vm_settop(L, 0);
  // Emptying the stack and setting the threshold to 0 lets the filled strings be collected, so
  // their blocks go back to the pool.
  vm_setgcthreshold(L, 0);
  for (size_t len = 0; vm_sizestring(len) <= VM_SMALLBYTES; len++) {
    std::string text(len, char('A' + len % 26));
    vm_pushlstring(L, text.data(), len);
    EXPECT_EQ(std::string(vm_tostring(L, -1), vm_strlen(L, -1)), text);
  }
}

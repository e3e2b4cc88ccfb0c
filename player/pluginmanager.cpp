/*
 * Keeps the process-wide list of plug-ins found beside the executable and connects them to a VM
 * run. ScanPluginDirectory walks the executable's folder and loads each ".qmp" file not on the
 * skip list. Files on the skip list get a node with no handle, which RequirePlugin can load later
 * on demand. RegisterAllPlugins and RegisterPluginFeatures then expose each loaded plug-in's
 * commands, constants, saver formats and vector engine to the VM. Every command goes through
 * CallPluginCommand, which turns failures recorded by host calls into VM errors once the plug-in
 * has returned. FreePluginLibraries must run while the VM still exists, and only then FreePlugins.
 */
#include "player/pluginmanager.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/dir.h"
#include "platform/memory.h"
#include "platform/path.h"
#include "player/playertext.h"
#include "player/plugins.h"
#include "runtime/cmdargs.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/errreport.h"
#include "runtime/registry.h"
#include "runtime/rttags.h"
#include "runtime/strutil.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vnames.h"

namespace {

// Plug-ins are mapped once for the process and serve every run, and the line that opens the
// first on-demand load's note is printed once while they are.
qmPlugin *gPlugins = nullptr;
// Set during registration by the first plug-in in list order that offers PLUGINFEAT_VECTOR; later
// vector plug-ins do not replace it.
qmPluginSymbols *gVectorEngine = nullptr;
bool gOnDemandLineDone = false;

// Names shorter than four characters never match, so "qmp" alone is not a plug-in name.
bool EndsWithQmp(const char *name) {
  size_t n = std::strlen(name);
  return n >= 4 && Stricmp(name + n - 4, ".qmp") == 0;
}

// skipList is a run of zero-terminated strings ended by an empty one. An entry beginning with '*'
// skips every file. Entries without ".qmp" get it appended before the comparison, so both "foo"
// and "foo.qmp" skip "foo.qmp".
bool Skipped(const char *skipList, const char *fileName) {
  if (skipList == nullptr) return false;
  for (const char *entry = skipList; *entry; entry += std::strlen(entry) + 1) {
    if (entry[0] == '*') return true;
    std::string name = entry;
    if (!EndsWithQmp(entry)) name += ".qmp";
    if (Stricmp(name.c_str(), fileName) == 0) return true;
  }
  return false;
}

// A linear walk by file name; the scan and the skip path use it so that no file gets two nodes.
bool InList(const char *fileName) {
  for (qmPlugin *p = gPlugins; p; p = p->next)
    if (Stricmp(p->fileName, fileName) == 0) return true;
  return false;
}

// Appends at the tail, so list order is scan order. That order decides registration order and
// which vector engine wins. On allocation failure nothing is appended and null is returned.
qmPlugin *AppendNode(const char *fileName, const char *path) {
  auto *node = static_cast<qmPlugin *>(MemAlloc(sizeof(qmPlugin), 1));
  if (node == nullptr) return nullptr;
  CopyString(node->fileName, fileName, sizeof node->fileName);
  CopyString(node->path, path, sizeof node->path);
  qmPlugin **tail = &gPlugins;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return node;
}

// Prints nothing in quiet mode. The line buffer is 64 bytes longer than the message so the words
// of MSG_PLUGIN_REASON fit around it.
void PrintReason(uint32_t code) {
  if (IsQuiet()) return;
  char message[kErrorMessageSize], line[kErrorMessageSize + 64];
  FormatErrorMessage(code, message, sizeof message);
  FormatMessageText(PlayerText(MSG_PLUGIN_REASON), message, 0, line, sizeof line);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// Every plug-in command runs through here, its handler the closure's upvalue: a host call that
// failed inside the handler reaches the VM only now, with no plug-in frame left to unwind. A
// command may run inside another plug-in's host call, whose own record is kept aside meanwhile.
uint32_t CallPluginCommand(VmState *L) {
  // OpenPluginCommands stored the plug-in's real handler as this closure's light-userdata upvalue.
  auto handler = reinterpret_cast<VmCFunction>(vm_touserdata(L, vm_upvalueindex(1)));
  // Installs an empty record so that only this handler's failures are seen; the outer record is
  // put back right after the call.
  qmHostCallError outer = SwapHostCallError({});
  uint32_t result = handler(L);
  qmHostCallError failure = SwapHostCallError(outer);
  if (failure.code == 0) return result;
  // A raised failure already has its report recorded, so vm_throw only continues the unwinding.
  // Any other code becomes the command's result.
  if (failure.raised) vm_throw(L, failure.code);
  return failure.code;
}

// As vm_openlib, with each command wrapped by CallPluginCommand.
void OpenPluginCommands(VmState *L, const char *base, const qmCommandEntry *commands) {
  // One single-row table per command, so each wrapper gets its own upvalue. With no base table,
  // the globals table is pushed beneath the upvalue and popped afterwards.
  for (const qmCommandEntry *c = commands; c->name; c++) {
    const qmCommandEntry row[] = {{c->name, CallPluginCommand}, {nullptr, nullptr}};
    if (base == nullptr) vm_pushvalue(L, VM_GLOBALSINDEX);
    vm_pushlightuserdata(L, reinterpret_cast<void *>(c->handler));
    vm_openlib(L, base, row, 1);
    if (base == nullptr) vm_pop(L, 1);
  }
}

// The plug-in's registration fills the record kept in sym->savers (0 image, 1 anim, 2 sample). A
// constant named prefix plus format name is then registered with the format id as its value, e.g.
// "imgfmt_" and "PNG" give imgfmt_PNG. %.248s keeps the prefix and name within the 256-byte
// buffer; a null format name leaves the bare prefix.
uint32_t RegisterSaverConstant(VmState *L, qmPluginSymbols *sym, uint32_t feature, int index, const char *prefix) {
  qmRegisterSaverFn reg = GetSaverRegistration(sym, feature);
  qmSaverRecord *record = &sym->savers[index];
  reg(record);
  char name[256];
  std::snprintf(name, sizeof name, "%s%.248s", prefix, record->formatName ? record->formatName : "");
  const qmConstantEntry table[] = {{name, nullptr, double(record->formatId)}, {nullptr, nullptr, 0}};
  vm_registerconstants(L, table, 0);
  return 0;
}

}  // namespace

// The folder is the executable path up to its last '/'. A path with no slash, or one whose only
// slash is the first character (e.g. "/player" gives ""), scans nothing.
uint32_t ScanPluginDirectory(const char *executablePath, const char *skipList) {
  char folder[kMaxPathLength + 1];
  CopyString(folder, executablePath ? executablePath : "", sizeof folder);
  char *cut = std::strrchr(folder, '/');
  if (cut == nullptr) return 0;
  *cut = 0;
  if (folder[0] == 0) return 0;
  qmLock *lock = LockPath(folder, QMOS_LOCK_READ);
  if (lock == nullptr) return 0;
  uint32_t isDirectory = 0;
  // A lock without a directory means the path is not a folder.
  if (lock->dir == nullptr) {
    UnlockPath(lock);
    return 0;
  }
  const char *name;
  while (ExamineNextEntry(lock, nullptr, &name, &isDirectory, nullptr)) {
    if (isDirectory || !EndsWithQmp(name)) continue;
    char fileName[256];
    // Names that would not fit the node's 256-byte field are skipped rather than truncated.
    if (CopyString(fileName, name, sizeof fileName) >= sizeof fileName) continue;
    char path[kMaxPathLength + 1];
    CopyString(path, folder, sizeof path);
    // Skipped when the folder and name together exceed the path buffer.
    if (!AddPart(path, sizeof path, fileName)) continue;
    // Skipped files are listed without a handle so RequirePlugin can load them later.
    if (Skipped(skipList, fileName)) {
      if (!InList(fileName)) AppendNode(fileName, path);
      continue;
    }
    // A name already in the list is not loaded a second time.
    if (InList(fileName)) continue;
    PrintStatusMessage(PlayerText(MSG_LOADING_PLUGIN), fileName, 1);
    uint32_t features = 0;
    qmPluginHandle *handle = nullptr;
    uint32_t code = LoadPluginLibrary(path, &features, &handle);
    // A failed load is reported and gets no node, so later lookups cannot find it.
    if (code) {
      PrintFailedMessage();
      PrintReason(code);
      continue;
    }
    qmPlugin *node = AppendNode(fileName, path);
    // Without a node the loaded library would be unreachable, so it is unloaded here.
    if (node == nullptr) {
      UnloadPlugin(handle);
      PrintFailedMessage();
      continue;
    }
    node->features = features;
    node->handle = handle;
    PrintDoneMessage();
  }
  EndDirectoryScan(nullptr);
  UnlockPath(lock);
  return 0;
}

// Handle-less (skipped) nodes register nothing. For a library, commands are opened and listed
// under their base table, or under "plugin" when there is none. Constants follow, then
// initLibrary. A failure a host call recorded during initLibrary takes precedence over
// initLibrary's own return value. Saver constants are registered only after the library part
// succeeds.
uint32_t RegisterPluginFeatures(VmState *L, qmPlugin *node) {
  if (node->handle == nullptr) return 0;
  qmPluginSymbols *sym = GetPluginSymbols(node->handle);
  uint32_t f = node->features;
  if ((f & PLUGINFEAT_VECTOR) && gVectorEngine == nullptr) gVectorEngine = sym;
  if (f & PLUGINFEAT_LIBRARY) {
    qmPluginLibraryEntries lib = GetLibraryEntries(sym);
    const char *base = lib.getBaseTable();
    auto *commands = reinterpret_cast<const qmCommandEntry *>(lib.getCommands());
    auto *constants = reinterpret_cast<const qmConstantEntry *>(lib.getConstants());
    if (commands) {
      OpenPluginCommands(L, base, commands);
      if (uint32_t e = RegisterCommandTable(commands, base ? base : "plugin")) return e;
    }
    if (constants) vm_registerconstants(L, constants, 0);
    // Clears any stale record so that only initLibrary's failures are picked up.
    SwapHostCallError({});
    uint32_t e = lib.initLibrary(L);
    if (qmHostCallError failure = SwapHostCallError({}); failure.code) return failure.code;
    if (e) return e;
  }
  if (f & PLUGINFEAT_IMGSAVER) RegisterSaverConstant(L, sym, PLUGINFEAT_IMGSAVER, 0, "imgfmt_");
  if (f & PLUGINFEAT_ANMSAVER) RegisterSaverConstant(L, sym, PLUGINFEAT_ANMSAVER, 1, "anmfmt_");
  if (f & PLUGINFEAT_SMPSAVER) RegisterSaverConstant(L, sym, PLUGINFEAT_SMPSAVER, 2, "smpfmt_");
  return 0;
}

// Stops at the first error; plug-ins after it stay unregistered.
uint32_t RegisterAllPlugins(VmState *L) {
  for (qmPlugin *p = gPlugins; p; p = p->next)
    if (uint32_t e = RegisterPluginFeatures(L, p)) return e;
  return 0;
}

// The name is compared without ".qmp". A skipped node whose file name matches is loaded and
// registered now. Every loaded node is matched by the name in its information block, not its file
// name. A match satisfies the request when its version is newer, or equal with a revision at least
// as high: 2.1 satisfies 1.9, 2.0 and 2.1, but not 2.2. Otherwise the error argument is
// "name.qmp", or "name.qmp 2.2" when a version was asked for.
uint32_t RequirePlugin(VmState *L, const char *name, int32_t version, int32_t revision) {
  std::string wanted = name ? name : "";
  if (EndsWithQmp(wanted.c_str())) wanted.resize(wanted.size() - 4);
  qmPlugin *found = nullptr;
  for (qmPlugin *p = gPlugins; p && !found; p = p->next) {
    if (p->handle == nullptr) {
      std::string base = p->fileName;
      // Every node's file name ends in ".qmp", since only such files get nodes, so four characters
      // can be cut.
      base.resize(base.size() - 4);
      if (Stricmp(base.c_str(), wanted.c_str()) != 0) continue;
      // A newline is printed before the first on-demand status line, once until FreePlugins resets
      // the flag.
      if (!gOnDemandLineDone && !IsQuiet()) {
        std::fputs("\n", stdout);
        gOnDemandLineDone = true;
      }
      PrintStatusMessage(PlayerText(MSG_LOADING_PLUGIN), p->fileName, 1);
      uint32_t code = LoadPluginLibrary(p->path, &p->features, &p->handle);
      if (code == 0) code = RegisterPluginFeatures(L, p);
      if (code) {
        PrintFailedMessage();
        return code;
      }
      PrintDoneMessage();
    }
    const char *pluginName = GetPluginSymbols(p->handle)->info.name;
    if (pluginName && Stricmp(pluginName, wanted.c_str()) == 0) found = p;
  }
  if (found) {
    const qmPluginInfo &info = GetPluginSymbols(found->handle)->info;
    if (info.version > version || (info.version == version && info.revision >= revision)) return 0;
  }
  char text[300];
  if (version == 0 && revision == 0)
    std::snprintf(text, sizeof text, "%s.qmp", wanted.c_str());
  else
    std::snprintf(text, sizeof text, "%s.qmp %d.%d", wanted.c_str(), version, revision);
  SetErrorArgument(text);
  return ERR_REQUIREPLUGIN;
}

// Writes "::plugin", the version as "1.3", the features as eight hex digits (0x22 gives
// "0x00000022") and eight information lines, a null one as an empty line. For libraries,
// "::commands" lists names prefixed with "base." and "::constants" lists names. The file ends with
// "::end". Only loaded plug-ins appear.
uint32_t WritePluginInfo(const char *fileName) {
  FILE *f = OpenStdioFile(fileName, "w");
  if (f == nullptr) {
    SetErrorArgument(fileName);
    return ERR_WRITEFILE;
  }
  for (qmPlugin *p = gPlugins; p; p = p->next) {
    if (p->handle == nullptr) continue;
    const qmPluginSymbols *sym = GetPluginSymbols(p->handle);
    const qmPluginInfo &info = sym->info;
    std::fprintf(f, "::plugin\n%d.%d\n0x%.8x\n", info.version, info.revision, info.features);
    // Information strings 1 to 8 (the plug-in's name is not among them).
    const char *strings[8] = {info.info1};
    for (int i = 0; i < 7; i++) strings[1 + i] = info.info2to8[i];
    for (const char *s : strings) std::fprintf(f, "%s\n", s ? s : "");
    if (p->features & PLUGINFEAT_LIBRARY) {
      qmPluginLibraryEntries lib = GetLibraryEntries(sym);
      const char *base = lib.getBaseTable();
      const qmPluginCommand *commands = lib.getCommands();
      const qmPluginConstant *constants = lib.getConstants();
      if (commands) {
        std::fputs("::commands\n", f);
        for (const qmPluginCommand *c = commands; c->name; c++) {
          if (base) std::fprintf(f, "%s.", base);
          std::fprintf(f, "%s\n", c->name);
        }
      }
      if (constants) {
        std::fputs("::constants\n", f);
        for (const qmPluginConstant *c = constants; c->name; c++) std::fprintf(f, "%s\n", c->name);
      }
    }
  }
  std::fputs("::end\n", f);
  // The stream's error flag is read before fclose, so a failed write or a failed close both give
  // ERR_WRITEFILE.
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) {
    SetErrorArgument(fileName);
    return ERR_WRITEFILE;
  }
  return 0;
}

// Handle-less nodes are left out. vm_rawseti stores each new table in the outer table beneath it.
void ListLoadedPlugins(VmState *L) {
  // The texts after the name, in the order of the information strings 1 to 7 (the eighth is
  // reserved and not shown).
  static const char *const kTexts[7] = {"author", "description", "copyright", "url", "date", "settings", "helpfile"};
  int32_t index = 0;
  for (const qmPlugin *p = gPlugins; p; p = p->next) {
    if (p->handle == nullptr) continue;
    const qmPluginInfo &info = GetPluginSymbols(p->handle)->info;
    const char *texts[7] = {info.info1};
    for (int i = 0; i < 6; i++) texts[1 + i] = info.info2to8[i];
    vm_newtable(L);
    SetFieldNumber(L, "version", info.version);
    SetFieldNumber(L, "revision", info.revision);
    SetFieldNumber(L, "capabilities", info.features);
    SetFieldString(L, "name", info.name ? info.name : "");
    for (int i = 0; i < 7; i++) SetFieldString(L, kTexts[i], texts[i] ? texts[i] : "");
    SetFieldString(L, "path", p->path);
    vm_rawseti(L, -2, index++);
  }
}

// The error record is cleared after each call.
void FreePluginLibraries(VmState *L) {
  for (qmPlugin *p = gPlugins; p; p = p->next)
    if (p->handle && (p->features & PLUGINFEAT_LIBRARY)) {
      GetLibraryEntries(GetPluginSymbols(p->handle)).freeLibrary(L);
      SwapHostCallError({});  // nothing is left to report a failure to
    }
}

// Also resets the vector engine and the one-time newline flag, so a new scan starts from a clean
// state.
void FreePlugins() {
  for (qmPlugin *p = gPlugins; p;) {
    qmPlugin *next = p->next;
    UnloadPlugin(p->handle);
    MemFree(p);
    p = next;
  }
  gPlugins = nullptr;
  gVectorEngine = nullptr;
  gOnDemandLineDone = false;
}

qmPlugin *GetPluginList() { return gPlugins; }
qmPluginSymbols *GetVectorEngine() { return gVectorEngine; }

// The system library's requesters, clipboard and browser: argument checks here, the dialogs in
// the desktop layer behind system_platform.h. A dialog that is not there fails as a dialog that
// could not be made does (ERR_MEM); a missing clipboard as one that cannot be opened or written.
#include "player/system/desktop_commands.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/memory.h"
#include "player/system/system_platform.h"
#include "player/system/state.h"
#include "player/system/systemargs.h"
#include "runtime/cancel.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/strutil.h"
#include "runtime/vm/vm_api.h"

namespace {

// Modes of the file requester; SysFileRequest refuses any mode above REQ_SAVEMODE.
enum : uint32_t { REQ_NORMAL = 0, REQ_MULTISELECT = 1, REQ_SAVEMODE = 2 };

// Entry types of the string requester; SysStringRequest accepts no other type.
enum : uint32_t { STRREQ_TEXT = 0, STRREQ_NUMBER = 3 };

// One byte of kStringRequestSize is kept for the closing NUL.
constexpr uint32_t kMaxRequestText = kStringRequestSize - 1;

// Flags the display as showing a requester for as long as the dialog runs.
struct DialogScope {
  VmState *L;
  const qmSystemRequesters &requesters;
  // begin and end are both optional; the destructor calls end on every way out of RunDialog once
  // the scope is open, including when the dialog reports an error.
  DialogScope(VmState *vm, const qmSystemRequesters &r) : L(vm), requesters(r) {
    if (requesters.begin) requesters.begin(L);
  }
  ~DialogScope() {
    if (requesters.end) requesters.end(L);
  }
};

// The requesters the desktop answers with, for a handler of one of them.
uint32_t RequestersOf(VmState *L, const qmSystemRequesters **req) {
  qmSystemServices *services;
  if (uint32_t code = SystemServicesOf(L, &services)) return code;
  *req = &services->requesters;
  return 0;
}

// Runs a requester's dialog while the display shows it: ERR_MEM when the desktop has no such
// dialog, else the dialog's own code. A quit closes the dialog at once; what it then answers
// is no answer of the user's, and the script ends as the quit asks.
template <typename... Params, typename... Args>
uint32_t RunDialog(VmState *L, const qmSystemRequesters &req, uint32_t (*dialog)(Params...), Args... args) {
  // This check comes before the scope opens, so a missing dialog never calls begin or end.
  if (!dialog) return ERR_MEM;
  DialogScope scope(L, req);
  const uint32_t code = dialog(args...);
  // The cancel is polled after the dialog returns; a nonzero poll code replaces the dialog's own
  // code, and callers then return without reading the outputs.
  if (uint32_t quit = PollCancel(CommandCancel(L))) return quit;
  return code;
}

std::string JoinPath(const char *folder, const char *name) {
  std::string path = folder ? folder : "";
  // A separator is added only when the folder is non-empty and does not already end in '/' or ':'.
  // Example: "Work" and "a" give "Work/a", "Data:" and "a" give "Data:a", and a null folder gives
  // "a".
  if (!path.empty() && path.back() != '/' && path.back() != ':') path += '/';
  path += name;
  return path;
}

// What the text entry accepts with its number flag: an optional minus sign, digits and at
// most one decimal point.
bool IsNumberText(const char *text) {
  if (*text == '-') text++;
  int points = 0;
  for (; *text; text++) {
    // Only the first point is skipped; a second one fails the digit test. Example: "-1.5" passes
    // and "1.2.3" fails, while an empty text or "-" alone passes.
    if (*text == '.' && ++points == 1) continue;
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The first name of the font-style words for a weight (kind 0) or slant (kind 1).
const char *FontStyleName(int kind, int32_t value) {
  struct Row {
    const char *name;
    int kind;
    int32_t value;
  };
  // The first row whose kind and value both match is used; a weight or slant with no row gives
  // null, and the caller then adds no word to the name.
  static const Row kRows[] = {
      {"Thin", 0, 0},       {"Extralight", 0, 40}, {"Light", 0, 50},      {"Book", 0, 75},
      {"Normal", 0, 80},    {"Medium", 0, 100},    {"Semibold", 0, 180},  {"Bold", 0, 200},
      {"Extrabold", 0, 205}, {"Heavy", 0, 210},    {"Extrablack", 0, 215}, {"Roman", 1, 0},
      {"Italic", 1, 100},   {"Oblique", 1, 110},
  };
  for (const Row &r : kRows)
    if (r.kind == kind && r.value == value) return r.name;
  return nullptr;
}

}  // namespace

uint32_t SysSystemRequest(VmState *L) {
  // Title, body and buttons are required; icon defaults to 0.
  CheckArgCount(L, 3, 4);
  const qmSystemRequesters *req;
  if (uint32_t code = RequestersOf(L, &req)) return code;
  const char *title = vm_checkstring(L, 1, nullptr);
  const char *body = vm_checkstring(L, 2, nullptr);
  const char *buttons = vm_checkstring(L, 3, nullptr);
  int32_t icon = vm_optint32(L, 4, 0);
  int32_t button = 0;
  if (uint32_t code = RunDialog(L, *req, req->message, title, body, buttons, icon, &button)) return code;
  vm_pushnumber(L, button);
  return 1;
}

uint32_t SysFileRequest(VmState *L) {
  CheckArgCount(L, 2, 5);
  const qmSystemRequesters *req;
  if (uint32_t code = RequestersOf(L, &req)) return code;
  qmSystemState *state;
  if (uint32_t code = SystemStateOf(L, &state)) return code;
  const char *title = vm_checkstring(L, 1, nullptr);
  const char *pattern = vm_checkstring(L, 2, nullptr);
  uint32_t mode = vm_optinteger(L, 3, REQ_NORMAL);
  const char *folder = vm_optlstring(L, 4, "", nullptr);
  const char *file = vm_optlstring(L, 5, "", nullptr);
  // A mode above REQ_SAVEMODE is refused before any dialog runs.
  if (mode > REQ_SAVEMODE) return ERR_WRONGUSAGE;
  qmSystemState *s = state;
  // When neither a folder nor a file is given, the last confirmed pick is offered again.
  if (!folder[0] && !file[0] && s->haveLastFile) {
    folder = s->lastFileFolder;
    file = s->lastFileName;
  }
  qmFileRequestResult result{nullptr, nullptr, 0};
  int32_t confirmed = 0;
  // An empty folder or file text goes to the dialog as null.
  const uint32_t code = RunDialog(L, *req, req->file, title, pattern, static_cast<int32_t>(mode),
                                  folder[0] ? folder : nullptr, file[0] ? file : nullptr, &confirmed, &result);
  if (code) {
    // The result buffers are freed here as well, because the dialog may have filled them before it
    // failed.
    MemFree(result.folder);
    MemFree(result.names);
    return code;
  }
  // An answer that is unconfirmed or has no names counts as no file picked.
  if (!confirmed || !result.names) result.count = 0;
  if (result.count > 0) {
    CopyString(s->lastFileFolder, result.folder ? result.folder : "", sizeof s->lastFileFolder);
    CopyString(s->lastFileName, result.names, sizeof s->lastFileName);
    s->haveLastFile = 1;
  }
  if (mode == REQ_MULTISELECT) {
    vm_newtable(L);
    const char *name = result.names;
    int32_t i = 0;
    // names holds count NUL-terminated names back to back; each step moves past one name and its
    // NUL.
    for (; i < static_cast<int32_t>(result.count); i++, name += std::char_traits<char>::length(name) + 1) {
      std::string path = JoinPath(result.folder, name);
      vm_pushstring(L, path.c_str());
      vm_rawseti(L, -2, i);
    }
    // The table is indexed from 0, and an empty string after the last path marks its end; when
    // nothing was picked, the table holds only that empty string.
    vm_pushstring(L, "");
    vm_rawseti(L, -2, i);
  } else {
    vm_pushstring(L, result.count > 0 ? JoinPath(result.folder, result.names).c_str() : "");
  }
  MemFree(result.folder);
  MemFree(result.names);
  return 1;
}

uint32_t SysPathRequest(VmState *L) {
  CheckArgCount(L, 1, 3);
  const qmSystemRequesters *req;
  if (uint32_t code = RequestersOf(L, &req)) return code;
  qmSystemState *state;
  if (uint32_t code = SystemStateOf(L, &state)) return code;
  const char *title = vm_checkstring(L, 1, nullptr);
  uint32_t mode = vm_optinteger(L, 2, 0);
  const char *folder = vm_optlstring(L, 3, "", nullptr);
  // Only modes 0 and 2 are accepted.
  if (mode != 0 && mode != 2) return ERR_WRONGUSAGE;
  qmSystemState *s = state;
  // With no folder given, the folder of the last pick is offered; if that is empty too, null goes
  // to the dialog.
  if (!folder[0]) folder = s->lastPathFolder;
  char *path = nullptr;
  if (uint32_t code = RunDialog(L, *req, req->path, title, folder[0] ? folder : nullptr, &path)) {
    MemFree(path);
    return code;
  }
  // The picked path becomes the default for the next call; if no path came back, path stays null
  // and "" is pushed.
  if (path) CopyString(s->lastPathFolder, path, sizeof s->lastPathFolder);
  vm_pushstring(L, path ? path : "");
  MemFree(path);
  return 1;
}

uint32_t SysStringRequest(VmState *L) {
  CheckArgCount(L, 2, 6);
  const qmSystemRequesters *req;
  if (uint32_t code = RequestersOf(L, &req)) return code;
  const char *title = vm_checkstring(L, 1, nullptr);
  const char *body = vm_checkstring(L, 2, nullptr);
  const char *defaultText = vm_optlstring(L, 3, "", nullptr);
  uint32_t type = vm_optinteger(L, 4, STRREQ_TEXT);
  uint32_t maxLength = vm_optinteger(L, 5, 0);
  int32_t password = vm_optnumber(L, 6, 0) != 0;
  if (type != STRREQ_TEXT && type != STRREQ_NUMBER) return ERR_WRONGUSAGE;
  if (maxLength > kMaxRequestText) return ERR_WRONGUSAGE;
  // 0 stands for the largest length; anything above kMaxRequestText was already refused.
  if (maxLength == 0) maxLength = kMaxRequestText;
  std::string start(defaultText);
  // The default text is cut to maxLength before the number check, so the check covers exactly what
  // the entry shows.
  if (start.size() > maxLength) start.resize(maxLength);
  if (type == STRREQ_NUMBER && !IsNumberText(start.c_str())) return ERR_WRONGUSAGE;
  char out[kStringRequestSize] = {0};
  int32_t confirmed = 0;
  if (uint32_t code = RunDialog(L, *req, req->text, title, body, start.c_str(), int32_t(type == STRREQ_NUMBER),
                                static_cast<int32_t>(maxLength), password, out, &confirmed))
    return code;
  // out is terminated here whatever the dialog wrote into it.
  out[kMaxRequestText] = 0;
  vm_pushstring(L, confirmed ? out : "");
  vm_pushnumber(L, confirmed ? 1 : 0);
  // There are two results: the text ("" when not confirmed) and 1 or 0 for confirmed.
  return 2;
}

uint32_t SysListRequest(VmState *L) {
  CheckArgCount(L, 3, 4);
  const qmSystemRequesters *req;
  if (uint32_t code = RequestersOf(L, &req)) return code;
  const char *title = vm_checkstring(L, 1, nullptr);
  const char *body = vm_checkstring(L, 2, nullptr);
  vm_checktable(L, 3);
  int32_t active = vm_optint32(L, 4, -1);
  std::string entries;
  uint32_t count = 0;
  // Entries are read from index 0 up to the first nil, so a table whose index 0 is nil has no
  // entries and is refused below.
  for (;; count++) {
    vm_rawgeti(L, 3, static_cast<int>(count));
    int type = vm_type(L, -1);
    if (type == VM_TNIL) {
      vm_pop(L, 1);
      break;
    }
    if (type != VM_TSTRING && type != VM_TNUMBER) return ERR_STRINGEXPECTED;
    const char *text = vm_tostring(L, -1);
    entries += text[0] ? text : " ";  // the chooser shows an empty entry as a blank
    // Entries are kept back to back, each ending in a NUL, and go to the list dialog together with
    // their count.
    entries += '\0';
    vm_pop(L, 1);
  }
  if (count == 0) return ERR_WRONGUSAGE;
  // active is widened to 64 bits so that -1 compares as a signed value against the unsigned count;
  // -1, the default, passes this check.
  if (active < -1 || active >= static_cast<int64_t>(count)) return ERR_WRONGUSAGE;
  int32_t index = -1;
  if (uint32_t code = RunDialog(L, *req, req->list, title, body, entries.data(), count, active, &index)) return code;
  // If the dialog does not set index, the -1 set above is pushed.
  vm_pushnumber(L, index);
  return 1;
}

uint32_t SysColorRequest(VmState *L) {
  CheckArgCount(L, 1, 2);
  const qmSystemRequesters *req;
  if (uint32_t code = RequestersOf(L, &req)) return code;
  const char *title = vm_checkstring(L, 1, nullptr);
  int32_t color = vm_optint32(L, 2, -1);
  int32_t chosen = -1;
  if (uint32_t code = RunDialog(L, *req, req->color, title, color, &chosen)) return code;
  vm_pushnumber(L, chosen);
  return 1;
}

uint32_t SysFontRequest(VmState *L) {
  CheckArgCount(L, 1, 3);
  const qmSystemRequesters *req;
  if (uint32_t code = RequestersOf(L, &req)) return code;
  const char *title = vm_checkstring(L, 1, nullptr);
  const char *font = vm_optlstring(L, 2, "", nullptr);
  int32_t size = vm_optint32(L, 3, 0);
  qmFontRequestResult r{};
  int32_t confirmed = 0;
  if (uint32_t code = RunDialog(L, *req, req->font, title, font, size, &confirmed, &r)) return code;
  // The last byte of family is forced to NUL in case the dialog filled the whole array.
  r.family[sizeof r.family - 1] = 0;
  std::string name = r.family;
  // Weight 80 and slant 0 add no word to the name. Example: weight 200 and slant 100 give the
  // family followed by " Bold Italic".
  const char *weight = r.weight != 80 ? FontStyleName(0, r.weight) : nullptr;
  const char *slant = r.slant != 0 ? FontStyleName(1, r.slant) : nullptr;
  if (weight) name = name + " " + weight;
  if (slant) name = name + " " + slant;
  vm_newtable(L);
  SetFieldString(L, "name", name.c_str());
  SetFieldString(L, "family", r.family);
  SetFieldInt(L, "size", r.size);
  SetFieldInt(L, "weight", r.weight);
  SetFieldInt(L, "slant", r.slant);
  SetFieldInt(L, "underline", r.underline);
  SetFieldInt(L, "strikeout", r.strikeout);
  SetFieldInt(L, "bold", r.bold);
  // italic is derived from slant, not taken from a field of the result.
  SetFieldInt(L, "italic", r.slant != 0 ? 1 : 0);
  SetFieldNumber(L, "color", r.color);
  return 1;
}

uint32_t SysSetClipboard(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmSystemServices *services;
  if (uint32_t code = SystemServicesOf(L, &services)) return code;
  uint32_t kind = vm_checkinteger(L, 1);
  const qmSystemClipboard *clip = &services->clipboard;
  // A text kind writes a string and an image kind writes a brush object; a missing writer gives
  // ERR_CLIPWRITE, and any other kind gives ERR_WRONGUSAGE.
  if (kind == CLIPKIND_TEXT) {
    const char *text = vm_checkstring(L, 2, nullptr);
    return clip->writeText ? clip->writeText(L, text) : ERR_CLIPWRITE;
  }
  if (kind == CLIPKIND_IMAGE) {
    qmObjectId brush = GetObjectIdArg(L, 2);
    return clip->writeBrush ? clip->writeBrush(L, &brush) : ERR_CLIPWRITE;
  }
  return ERR_WRONGUSAGE;
}

uint32_t SysGetClipboard(VmState *L) {
  CheckArgCount(L, 0, 0);
  qmSystemServices *services;
  if (uint32_t code = SystemServicesOf(L, &services)) return code;
  const qmSystemClipboard *clip = &services->clipboard;
  if (!clip->read) return ERR_CLIPOPEN;
  int32_t kind = CLIPKIND_EMPTY;
  char *text = nullptr;
  void *image = nullptr;
  // After a successful read, kind tells whether text or image was filled.
  if (uint32_t code = clip->read(&kind, &text, &image)) return code;
  vm_pushnumber(L, kind);
  if (kind == CLIPKIND_TEXT) {
    vm_pushstring(L, text ? text : "");
    MemFree(text);
    return 2;
  }
  // text is freed whatever kind came back.
  MemFree(text);
  // A kind other than text or image, or an image kind with no image, pushes the kind alone.
  if (kind != CLIPKIND_IMAGE || !image) return 1;
  if (!clip->pushImageAsBrush) {
    // Without pushImageAsBrush the image is released here before the error is returned.
    if (clip->freeImage) clip->freeImage(image);
    return ERR_UNIMPLCMD;
  }
  // On success the two results are the kind and whatever pushImageAsBrush pushed.
  if (uint32_t code = clip->pushImageAsBrush(L, image)) return code;
  return 2;
}

uint32_t SysPeekClipboard(VmState *L) {
  CheckArgCount(L, 0, 0);
  qmSystemServices *services;
  if (uint32_t code = SystemServicesOf(L, &services)) return code;
  const qmSystemClipboard *clip = &services->clipboard;
  // A desktop without peek reports the clipboard as one that cannot be opened, as a missing read
  // does.
  if (!clip->peek) return ERR_CLIPOPEN;
  int32_t kind = CLIPKIND_EMPTY;
  if (uint32_t code = clip->peek(&kind)) return code;
  vm_pushnumber(L, kind);
  return 1;
}

uint32_t SysClearClipboard(VmState *L) {
  CheckArgCount(L, 0, 0);
  qmSystemServices *services;
  if (uint32_t code = SystemServicesOf(L, &services)) return code;
  const qmSystemClipboard *clip = &services->clipboard;
  return clip->clear ? clip->clear(L) : ERR_CLIPWRITE;
}

uint32_t SysOpenURL(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmSystemServices *services;
  if (uint32_t code = SystemServicesOf(L, &services)) return code;
  // openURL's code is returned as it stands, and nothing is pushed.
  return services->openURL(vm_checkstring(L, 1, nullptr));
}

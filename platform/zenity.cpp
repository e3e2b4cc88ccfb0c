/*
 * Builds zenity command lines for each dialog of the player, runs them attached to the focused
 * window, and turns zenity's exit status and printed text into the backend's results: 1 for an
 * answer, 0 for cancelled, -1 for failure. Each dialog function in the anonymous namespace pairs
 * an Args builder with a result reader. ExitResult screens the run first, so the readers only see
 * confirmed answers; ZMessage is the exception and reads the printed label whatever the status.
 * The font requester is a list of fontconfig families, and text entry asks again until the answer
 * fits its length and number rules. kZenityDialogs gathers the functions into the backend table.
 */
#include "platform/zenity.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/helperprogram.h"

// Removes every trailing '\n' and '\r' in any mix, so "abc\r\n\n" becomes "abc"; an empty text
// stays empty.
std::string StripNewline(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

qmHelperRun RunDialogProgram(const std::vector<std::string> &args) {
  const qmDialogDesktop *desktop = GetDialogDesktop();
  // A dialog stands over the player's window that has the focus: both programs attach to a
  // window named by its X id.
  const unsigned long parent = desktop && desktop->focusWindow ? desktop->focusWindow() : 0;
  if (parent && !args.empty()) {
    std::vector<std::string> attached = args;
    const std::string id = std::to_string(parent);
    // The option goes at index 1, right after the program name and before the other options.
    // zenity takes "--attach=ID" as one argument, and the other program takes the flag and the id
    // as two.
    if (args[0] == "zenity") attached.insert(attached.begin() + 1, "--attach=" + id);
    else attached.insert(attached.begin() + 1, {"--attach", id});
    // desktop is known to be non-null here, because a non-zero parent can only come from it.
    return RunHelperProgram(attached, nullptr, desktop->keepAlive);
  }
  return RunHelperProgram(args, nullptr, desktop ? desktop->keepAlive : nullptr);
}

namespace {

// The cap on how many answers ZText can reject; after the 20th rejection ZText returns 0, as for a
// cancel.
constexpr int kMaxReprompts = 20;

// Splits on '\n' and drops empty lines, so "a\n\nb" gives {"a","b"}; a last line without a newline
// is kept. '\r' is not removed.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// zenity reads markup in its texts: the player's texts are plain.
std::string Plain(const char *text) {
  std::string out;
  // A null text reads as empty. Only '&', '<' and '>' are escaped; every other byte is copied as
  // it is.
  for (const char *p = text ? text : ""; *p; p++) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Maps a run to the common result: -1 when the program did not start, 1 on exit 0, 0 on exit 1 or
// 5, and -1 on any other status.
int ExitResult(const qmHelperRun &run) {
  if (!run.started) return -1;
  if (run.exitStatus == 0) return 1;
  return run.exitStatus == 1 || run.exitStatus == 5 ? 0 : -1;
}

int ZMessage(const char *title, const char *body, const char *buttons) {
  std::vector<std::string> labels = SplitButtonLabels(buttons);
  // The exit status is not screened here: the printed label alone decides, and output that matches
  // no label gives 0.
  qmHelperRun run = RunDialogProgram(ZenityMessageArgs(title, body, labels));
  if (!run.started) return -1;
  return ZenityMessageResult(run.exitStatus, run.output, labels);
}

int ZFile(const qmFilePanelRequest &request, std::string *folder, std::vector<std::string> *names) {
  qmHelperRun run = RunDialogProgram(ZenityFileArgs(request));
  // A cancel (0) or failure (-1) goes straight to the caller; only a confirmed run reaches the
  // reader, which therefore always sees exit status 0.
  if (ExitResult(run) != 1) return ExitResult(run);
  return ZenityFileResult(run.exitStatus, run.output, folder, names);
}

int ZFolder(const char *title, const char *start, std::string *path) {
  qmHelperRun run = RunDialogProgram(ZenityFolderArgs(title, start));
  if (ExitResult(run) != 1) return ExitResult(run);
  return FolderAnswer(run.output, path);
}

int ZColor(const char *title, int32_t color, int32_t *out) {
  qmHelperRun run = RunDialogProgram(ZenityColorArgs(title, color));
  if (ExitResult(run) != 1) return ExitResult(run);
  return ColorAnswer(run.output, out);
}

int ZList(const char *title, const char *body, const std::vector<std::string> &entries, int32_t active,
          int32_t *index) {
  // The entry count is passed on to the reader so that it can refuse a row number beyond the list.
  qmHelperRun run = RunDialogProgram(ZenityListArgs(title, body, entries, active));
  if (ExitResult(run) != 1) return ExitResult(run);
  return ZenityListResult(run.exitStatus, run.output, entries.size(), index);
}

// The keystroke filter of a text field becomes a check of the answer: an answer that breaks
// it is offered again for correction.
int ZText(const qmTextEntryRequest &request, std::string *out) {
  // The first prompt shows the default. Each later prompt shows the rejected answer, so the user
  // corrects it instead of typing it again.
  std::string start = request.defaultText;
  for (int round = 0; round < kMaxReprompts; round++) {
    qmHelperRun run = RunDialogProgram(ZenityTextArgs(request, start));
    if (ExitResult(run) != 1) return ExitResult(run);
    std::string text = StripNewline(run.output);
    // Compares the answer's length in bytes with maxLength.
    bool tooLong = static_cast<int32_t>(text.size()) > request.maxLength;
    if (!tooLong && (!request.number || IsDecimalNumberText(text, 0))) {
      *out = text;
      return 1;
    }
    start = text;
  }
  // Reached only after kMaxReprompts rejected answers.
  return 0;
}

// zenity has no font dialog.
int ZFont(const char *title, const char *family, int32_t size, qmFontChoice *out) {
  // ZList serves as the list dialog, so the font requester is a zenity list of family names.
  return FontFromFamilyList(title, family, size, out, ZList);
}

}  // namespace

int FolderAnswer(const std::string &output, std::string *path) {
  *path = StripNewline(output);
  // The stripped text is stored even when it is refused. An empty answer, or one that does not
  // start with '/', gives -1.
  return path->empty() || (*path)[0] != '/' ? -1 : 1;
}

int ColorAnswer(const std::string &output, int32_t *out) {
  // A negative parse means the text could not be read; out is left untouched in that case.
  int32_t c = ParseZenityColor(StripNewline(output));
  if (c < 0) return -1;
  *out = c;
  return 1;
}

std::vector<std::string> FontFamilyNames() {
  // Each line of the fc-list output can name several families separated by commas, and only the
  // first is kept. If the program does not run or prints nothing, the list is empty.
  qmHelperRun fonts = RunHelperProgram({"fc-list", ":", "family"}, nullptr, nullptr);
  std::vector<std::string> families;
  for (std::string line : Lines(fonts.output)) {
    line = line.substr(0, line.find(','));
    bool seen = false;
    // A linear check against the names kept so far: duplicates are dropped and first-seen order is
    // kept.
    for (const std::string &f : families) seen = seen || f == line;
    if (!seen && !line.empty()) families.push_back(line);
  }
  return families;
}

int FontFromFamilyList(const char *title, const char *family, int32_t size, qmFontChoice *out,
                       int (*list)(const char *title, const char *body, const std::vector<std::string> &entries,
                                   int32_t active, int32_t *index)) {
  std::vector<std::string> families = FontFamilyNames();
  // With no families, no dialog is shown.
  if (families.empty()) return -1;
  int32_t active = -1;
  for (size_t i = 0; i < families.size(); i++)
    if (families[i] == family) active = static_cast<int32_t>(i);
  int32_t index = -1;
  // active stays -1 when the current family is not in the list, so the dialog shows a plain list
  // without a preselected row.
  int r = list(title, "", families, active, &index);
  if (r != 1) return r;
  // An empty answer (index -1) keeps the family that was passed in, and the size is kept
  // unchanged.
  out->family = index >= 0 ? families[size_t(index)] : family;
  out->size = size;
  out->bold = out->italic = out->underline = 0;
  return 1;
}

// Fields in order: name, message, file, folder, colour, font, list, text.
const qmDialogBackend kZenityDialogs = {"zenity", ZMessage, ZFile, ZFolder, ZColor, ZFont, ZList, ZText};

// Each ASCII letter becomes a bracket of both cases, and other bytes are copied, so ".jpg" gives
// "*.[jJ][pP][gG]".
std::string CaselessGlob(const std::string &extension) {
  std::string glob = "*";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    // u < 0x80 keeps high bytes out of the letter case even where the locale's isalpha accepts
    // them.
    if (std::isalpha(u) && u < 0x80) {
      glob += '[';
      glob += static_cast<char>(std::tolower(u));
      glob += static_cast<char>(std::toupper(u));
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

std::vector<std::string> ZenityMessageArgs(const char *title, const char *body,
                                           const std::vector<std::string> &labels) {
  std::vector<std::string> args = {"zenity", "--question", "--switch", "--no-wrap",
                                   std::string("--title=") + (title ? title : ""),
                                   "--text=" + Plain(body)};
  // Every label becomes an extra button. The reader matches zenity's printed text against these
  // same labels.
  for (const std::string &label : labels) args.push_back("--extra-button=" + label);
  return args;
}

int ZenityMessageResult(int, const std::string &output, const std::vector<std::string> &labels) {
  std::string pressed = StripNewline(output);
  for (size_t i = 0; i < labels.size(); i++)
    if (labels[i] == pressed) return ButtonResult(static_cast<int>(i), static_cast<int>(labels.size()));
  return 0;
}

std::vector<std::string> ZenityFileArgs(const qmFilePanelRequest &request) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + request.title};
  std::string start = request.folder;
  // A slash joins folder and file, so "/home/x" with "a.txt" gives "/home/x/a.txt", and a folder
  // alone gives "/home/x/". If both are empty, no --filename is passed.
  if (!start.empty() && start.back() != '/') start += '/';
  start += request.file;
  if (!start.empty()) args.push_back("--filename=" + start);
  // Save dialogs get neither --multiple nor a filter.
  if (request.save) {
    args.push_back("--save");
  } else {
    if (request.multiSelect) {
      args.push_back("--multiple");
      // A newline separator lets Lines split several chosen paths.
      args.push_back("--separator=\n");
    }
    if (!request.extensions.empty()) {
      std::string filter = "--file-filter=";
      // All extensions go into one filter, separated by spaces: {"jpg","png"} gives "*[jJ][pP][gG]
      // *[pP][nN][gG]".
      for (size_t i = 0; i < request.extensions.size(); i++) {
        if (i) filter += ' ';
        filter += CaselessGlob(request.extensions[i]);
      }
      args.push_back(filter);
    }
  }
  return args;
}

std::vector<std::string> ZenityFolderArgs(const char *title, const char *start) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--directory",
                                   std::string("--title=") + (title ? title : "")};
  if (start && start[0]) {
    std::string s = start;
    // A trailing slash is added, the same way the file dialog builds its start folder.
    if (s.back() != '/') s += '/';
    args.push_back("--filename=" + s);
  }
  return args;
}

int ZenityFileResult(int exitStatus, const std::string &output, std::string *folder, std::vector<std::string> *names) {
  if (exitStatus != 0) return 0;
  std::vector<std::string> paths = Lines(output);
  // A confirmed run that printed no line counts as a failure.
  if (paths.empty()) return -1;
  names->clear();
  for (const std::string &path : paths) {
    size_t slash = path.rfind('/');
    // Every path must be absolute and must not end in '/'. Reading path[0] is sound because Lines
    // never yields an empty line.
    if (path[0] != '/' || slash + 1 == path.size()) return -1;
    // The folder comes from the first path only; the folders of later paths are not compared with
    // it. "/a.txt" gives "/", and "/home/x/a.txt" gives "/home/x".
    if (names->empty()) *folder = slash == 0 ? "/" : path.substr(0, slash);
    names->push_back(path.substr(slash + 1));
  }
  return 1;
}

std::vector<std::string> ZenityColorArgs(const char *title, int32_t color) {
  char hex[16];
  // A negative colour becomes "#000000". Otherwise the low 24 bits are printed, so 0x12ff8000
  // gives "#ff8000". The 16-byte buffer holds the 8 bytes needed.
  std::snprintf(hex, sizeof hex, "#%06x", color < 0 ? 0u : static_cast<unsigned>(color) & 0xffffffu);
  return {"zenity", "--color-selection", std::string("--title=") + (title ? title : ""),
          std::string("--color=") + hex};
}

int32_t ParseZenityColor(const std::string &text) {
  unsigned r, g, b;
  char tail;
  // The %c must read some character after the third number, so "rgb(1,2,3)" matches with tail ')',
  // while a text cut short after the third number does not. In the rgba form, the alpha after the
  // comma is read and ignored.
  if (std::sscanf(text.c_str(), "rgb(%u,%u,%u%c", &r, &g, &b, &tail) == 4 ||
      std::sscanf(text.c_str(), "rgba(%u,%u,%u,%c", &r, &g, &b, &tail) == 4) {
    if (r > 255 || g > 255 || b > 255) return -1;
    // Packs the channels, so rgb(255,128,0) gives 0xff8000.
    return static_cast<int32_t>(r << 16 | g << 8 | b);
  }
  if (text.size() < 2 || text[0] != '#') return -1;
  for (size_t i = 1; i < text.size(); i++)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return -1;
  // The hex digits after '#' must split into three equal channels of 2 or 4 digits: "#ff8000"
  // gives 2 and "#ffff80800000" gives 4. "#f80" and "#ff80" are refused.
  size_t digits = (text.size() - 1) / 3;
  if ((text.size() - 1) % 3 || (digits != 2 && digits != 4)) return -1;
  int32_t color = 0;
  for (int c = 0; c < 3; c++) {
    unsigned v = static_cast<unsigned>(std::strtoul(text.substr(1 + c * digits, digits).c_str(), nullptr, 16));
    // Dividing by 257 maps 0..65535 onto 0..255; for example, 0x8080 (32896) becomes 128.
    if (digits == 4) v /= 257;  // 16-bit channels
    color = color << 8 | static_cast<int32_t>(v);
  }
  return color;
}

std::vector<std::string> ZenityListArgs(const char *title, const char *body, const std::vector<std::string> &entries,
                                        int32_t active) {
  std::vector<std::string> args = {"zenity", "--list", std::string("--title=") + (title ? title : ""),
                                   "--text=" + Plain(body)};
  bool radio = active >= 0;
  // A radio list has a check column, a hidden number column (column 2) and the text column. A
  // plain list has the hidden number as column 1. Either way, zenity prints the row number rather
  // than the entry text.
  if (radio) args.insert(args.end(), {"--radiolist", "--column=", "--column=#", "--column=", "--hide-column=2",
                                      "--print-column=2", "--hide-header"});
  else args.insert(args.end(), {"--column=#", "--column=", "--hide-column=1", "--print-column=1", "--hide-header"});
  args.push_back("--");  // rows that look like options stay rows
  for (size_t i = 0; i < entries.size(); i++) {
    // Only the active row starts checked.
    if (radio) args.push_back(static_cast<int32_t>(i) == active ? "TRUE" : "FALSE");
    args.push_back(std::to_string(i));
    args.push_back(entries[i]);
  }
  return args;
}

int ZenityListResult(int exitStatus, const std::string &output, size_t count, int32_t *index) {
  // Any non-zero exit status counts as cancelled.
  if (exitStatus != 0) return 0;
  std::string text = StripNewline(output);
  // Some versions print the chosen row twice, separated by "|".
  text = text.substr(0, text.find('|'));
  // Nothing was chosen; this still counts as an answer, with index -1.
  if (text.empty()) {
    *index = -1;
    return 1;
  }
  char *end = nullptr;
  unsigned long n = std::strtoul(text.c_str(), &end, 10);
  // The text must be all digits and start with one, because strtoul would also accept leading
  // spaces or a sign. It must also be below count, so "3" with three entries gives -1.
  if (*end || !std::isdigit(static_cast<unsigned char>(text[0])) || n >= count) return -1;
  *index = static_cast<int32_t>(n);
  return 1;
}

std::vector<std::string> ZenityTextArgs(const qmTextEntryRequest &request, const std::string &start) {
  // The body is escaped because zenity reads markup in it; the starting entry text is passed as it
  // is.
  std::vector<std::string> args = {"zenity", "--entry", "--title=" + request.title,
                                   "--text=" + Plain(request.body.c_str()), "--entry-text=" + start};
  if (request.password) args.push_back("--hide-text");
  return args;
}

// Dialogs on the terminal, for a player started from one without a desktop: the question on
// standard error, the answer a line of standard input. An empty line or the end of input
// cancels.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dialogs.h"
#include "platform/requesters.h"

namespace {

// A numbered choice, file name or text entry is asked at most this many times before the dialog
// cancels with 0.
constexpr int kMaxTries = 5;

// 1 with a line (without its newline), 0 at the end of input.
int ReadLine(std::string *line) {
  line->clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  // A last line that ends without a newline still counts as a line.
  return c != EOF || !line->empty();
}

int Ask(const std::string &prompt, std::string *answer) {
  std::fprintf(stderr, "%s", prompt.c_str());
  // Flushed so the prompt is on screen before getchar blocks.
  std::fflush(stderr);
  if (!ReadLine(answer)) return 0;
  return answer->empty() ? 0 : 1;
}

void Heading(const char *title, const char *body) {
  std::fprintf(stderr, "\n%s\n", title ? title : "");
  if (body && body[0]) std::fprintf(stderr, "%s\n", body);
}

// Buttons are numbered from 1, and the position goes through ButtonResult, so the last label
// answers 0: with "OK|Cancel", 1 gives 1 and 2 gives 0.
int CMessage(const char *title, const char *body, const char *buttons) {
  std::vector<std::string> labels = SplitButtonLabels(buttons);
  Heading(title, body);
  for (size_t i = 0; i < labels.size(); i++) std::fprintf(stderr, "  %zu) %s\n", i + 1, labels[i].c_str());
  for (int t = 0; t < kMaxTries; t++) {
    std::string answer;
    if (!Ask("? ", &answer)) return 0;
    // A non-numeric answer parses as 0 and only uses up a try; "2x" reads as 2.
    long n = std::strtol(answer.c_str(), nullptr, 10);
    if (n >= 1 && static_cast<size_t>(n) <= labels.size())
      return ButtonResult(static_cast<int>(n - 1), static_cast<int>(labels.size()));
  }
  return 0;
}

// "/a" gives folder "/" and name "a"; "a" gives "." and "a"; "dir/" gives an empty name.
void SplitPath(const std::string &path, std::string *folder, std::string *name) {
  size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An open panel takes only what its filter would list (a folder, or a file of one of the
// pattern's kinds); a name it would not list is refused and the question asked again.
int CFile(const qmFilePanelRequest &request, std::string *folder, std::vector<std::string> *names) {
  // Save panels, and panels without extensions, accept any name.
  const bool filtered = !request.save && !request.extensions.empty();
  std::string ask = request.multiSelect ? "File names, separated by blanks" : "File name";
  if (filtered) {
    ask += " (";
    for (size_t i = 0; i < request.extensions.size(); i++) ask += (i ? " " : "") + request.extensions[i];
    ask += ")";
  }
  ask += ":";
  Heading(request.title.c_str(), ask.c_str());
  for (int t = 0; t < kMaxTries; t++) {
    std::string answer;
    if (!Ask("> ", &answer)) return 0;
    names->clear();
    std::string refused;
    size_t start = 0;
    while (start < answer.size() && refused.empty()) {
      // Only a multi-select panel splits on blanks, so a single name may contain spaces; doubled
      // blanks give empty parts, which are skipped.
      size_t end = request.multiSelect ? answer.find(' ', start) : std::string::npos;
      if (end == std::string::npos) end = answer.size();
      std::string path = answer.substr(start, end - start), f, n;
      // Relative names are taken inside the request's folder.
      if (!path.empty() && path[0] != '/' && !request.folder.empty()) path = request.folder + "/" + path;
      SplitPath(path, &f, &n);
      if (!n.empty() && filtered && !FilterNavFile(request.extensions, path.c_str(), IsFolder(path))) refused = n;
      if (!n.empty()) {
        // The folder comes from the first name only; later names keep just their last part.
        if (names->empty()) *folder = f;
        names->push_back(n);
      }
      start = end + 1;
    }
    // An answer of blanks alone gives no names and cancels.
    if (refused.empty()) return names->empty() ? 0 : 1;
    std::fprintf(stderr, "%s: not a file of the kinds asked for\n", refused.c_str());
  }
  names->clear();
  return 0;
}

int CFolder(const char *title, const char *, std::string *path) {
  Heading(title, "Folder:");
  return Ask("> ", path);
}

int CColor(const char *title, int32_t color, int32_t *out) {
  Heading(title, "Colour as RRGGBB (hexadecimal):");
  // The current colour is shown in brackets, a negative one as 000000; an empty answer cancels
  // rather than keeping it.
  std::fprintf(stderr, "[%06X] ", color < 0 ? 0 : color & 0xffffff);
  std::string answer;
  if (!Ask("> ", &answer)) return 0;
  char *end = nullptr;
  // A leading '#' or '$' is skipped, so "#ff8000" gives 0xFF8000; trailing characters or a value
  // above six hex digits fail.
  unsigned long v = std::strtoul(answer.c_str() + (answer[0] == '#' || answer[0] == '$'), &end, 16);
  if (*end || v > 0xffffff) return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}

int CFont(const char *title, const char *family, int32_t size, qmFontChoice *out) {
  Heading(title, "Font family:");
  std::string answer;
  if (!Ask("> ", &answer)) return 0;
  out->family = answer.empty() ? family : answer;
  out->size = size;
  // The size is passed through unchanged and every style is cleared.
  out->bold = out->italic = out->underline = 0;
  return 1;
}

int CList(const char *title, const char *body, const std::vector<std::string> &entries, int32_t active,
          int32_t *index) {
  Heading(title, body);
  for (size_t i = 0; i < entries.size(); i++)
    std::fprintf(stderr, "%c %zu) %s\n", static_cast<int32_t>(i) == active ? '*' : ' ', i + 1, entries[i].c_str());
  for (int t = 0; t < kMaxTries; t++) {
    std::string answer;
    if (!Ask("? ", &answer)) return 0;
    long n = std::strtol(answer.c_str(), nullptr, 10);
    if (n >= 1 && static_cast<size_t>(n) <= entries.size()) {
      *index = static_cast<int32_t>(n - 1);
      return 1;
    }
  }
  return 0;
}

// Keeps a password off the screen while it is typed.
struct EchoOff {
  termios saved{};
  bool active = false;
  explicit EchoOff(bool on) {
    // When no hiding is wanted, or standard input is no terminal, nothing changes and active stays
    // false.
    if (!on || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    active = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (!active) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The typed Enter was not echoed, so the line is ended here.
    std::fprintf(stderr, "\n");
  }
};

int CText(const qmTextEntryRequest &request, std::string *out) {
  Heading(request.title.c_str(), request.body.c_str());
  // Echo stays off across every try and is restored on each return by the destructor.
  EchoOff hidden(request.password != 0);
  for (int t = 0; t < kMaxTries; t++) {
    // A password's default is never shown.
    if (!request.defaultText.empty() && !request.password) std::fprintf(stderr, "[%s] ", request.defaultText.c_str());
    std::string answer;
    std::fprintf(stderr, "> ");
    std::fflush(stderr);
    if (!ReadLine(&answer)) return 0;
    // Unlike Ask, an empty line takes the default instead of cancelling; with an empty default it
    // passes both checks below and returns 1 with an empty text.
    if (answer.empty()) answer = request.defaultText;
    // A text that is too long or not a number only uses up a try.
    if (static_cast<int32_t>(answer.size()) <= request.maxLength &&
        (!request.number || IsDecimalNumberText(answer, 0))) {
      *out = answer;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Positional initializer: the order must follow qmDialogBackend's fields.
const qmDialogBackend kConsoleDialogs = {"console", CMessage, CFile, CFolder, CColor, CFont, CList, CText};

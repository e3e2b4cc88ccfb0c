/*
 * Builds kdialog command lines for each dialog kind and turns the program's exit status and
 * printed output into the backend's answers. The functions in the anonymous namespace run kdialog
 * through RunDialogProgram, then hand its output to shared parsers, several of them the zenity
 * ones. kKdialogDialogs gathers them into one backend table. Answers are 1 for a choice, 0 for
 * cancel, and -1 when the program did not start or ended otherwise.
 */
#include "platform/kdialog.h"

#include <cstdio>
#include <cstdlib>

#include "platform/helperprogram.h"
#include "platform/zenity.h"

namespace {

// Up to this many labels use kdialog's own buttons; more become a radio list.
constexpr size_t kOwnButtons = 3;
// The text dialog is reopened at most this many times before the call gives up with 0.
constexpr int kMaxReprompts = 20;

std::string Title(const char *title) { return title ? title : ""; }

// Exit status 0 gives 1 and 1 gives 0 (cancel); any other status, or a program that never started,
// gives -1.
int ExitResult(const qmHelperRun &run) {
  if (!run.started) return -1;
  if (run.exitStatus == 0) return 1;
  return run.exitStatus == 1 ? 0 : -1;
}

int KMessage(const char *title, const char *body, const char *buttons) {
  std::vector<std::string> labels = SplitButtonLabels(buttons);
  qmHelperRun run = RunDialogProgram(KdialogMessageArgs(title, body, labels));
  // Unlike the other dialogs, the exit status itself can name the pressed button, so it goes to
  // KdialogMessageResult unfiltered.
  if (!run.started) return -1;
  return KdialogMessageResult(run.exitStatus, run.output, labels);
}

int KFile(const qmFilePanelRequest &request, std::string *folder, std::vector<std::string> *names) {
  qmHelperRun run = RunDialogProgram(KdialogFileArgs(request));
  if (ExitResult(run) != 1) return ExitResult(run);
  // Cancel and failure are already handled, so the output is parsed as if the status were 0.
  return ZenityFileResult(0, run.output, folder, names);
}

int KFolder(const char *title, const char *start, std::string *path) {
  qmHelperRun run = RunDialogProgram(KdialogFolderArgs(title, start));
  if (ExitResult(run) != 1) return ExitResult(run);
  return FolderAnswer(run.output, path);
}

int KColor(const char *title, int32_t color, int32_t *out) {
  qmHelperRun run = RunDialogProgram(KdialogColorArgs(title, color));
  if (ExitResult(run) != 1) return ExitResult(run);
  return ColorAnswer(run.output, out);
}

int KList(const char *title, const char *body, const std::vector<std::string> &entries, int32_t active,
          int32_t *index) {
  qmHelperRun run = RunDialogProgram(KdialogListArgs(title, body, entries, active));
  if (ExitResult(run) != 1) return ExitResult(run);
  return ZenityListResult(0, run.output, entries.size(), index);
}

int KText(const qmTextEntryRequest &request, std::string *out) {
  std::string start = request.defaultText;
  for (int round = 0; round < kMaxReprompts; round++) {
    qmHelperRun run = RunDialogProgram(KdialogTextArgs(request, start));
    if (ExitResult(run) != 1) return ExitResult(run);
    std::string text = StripNewline(run.output);
    // Text longer than maxLength, or non-decimal text when a number is asked for, reopens the
    // dialog with that text as its start. For example, with maxLength 3, "abcd" is shown again.
    if (static_cast<int32_t>(text.size()) <= request.maxLength && (!request.number || IsDecimalNumberText(text, 0))) {
      *out = text;
      return 1;
    }
    start = text;
  }
  return 0;
}

// No font dialog either.
int KFont(const char *title, const char *family, int32_t size, qmFontChoice *out) {
  // There is no font dialog, so the font is picked from a family list shown through KList.
  return FontFromFamilyList(title, family, size, out, KList);
}

}  // namespace

// The order of the functions must follow the fields of qmDialogBackend.
const qmDialogBackend kKdialogDialogs = {"kdialog", KMessage, KFile, KFolder, KColor, KFont, KList, KText};

std::vector<std::string> KdialogMessageArgs(const char *title, const char *body,
                                            const std::vector<std::string> &labels) {
  std::vector<std::string> args = {"kdialog", "--title", Title(title)};
  const std::string text = body ? body : "";
  // Each label is tagged with its index and the first one starts selected, so the output is the
  // chosen index.
  if (labels.size() > kOwnButtons) {
    args.insert(args.end(), {"--radiolist", text});
    for (size_t i = 0; i < labels.size(); i++) {
      args.push_back(std::to_string(i));
      args.push_back(labels[i]);
      args.push_back(i == 0 ? "on" : "off");
    }
    return args;
  }
  // A single label becomes the OK button of a plain message box.
  if (labels.size() == 1) return {"kdialog", "--title", Title(title), "--ok-label", labels[0], "--msgbox", text};
  args.insert(args.end(), {labels.size() == 3 ? "--yesnocancel" : "--yesno", text, "--yes-label", labels[0],
                           "--no-label", labels[1]});
  if (labels.size() == 3) args.insert(args.end(), {"--cancel-label", labels[2]});
  return args;
}

// For kdialog's own buttons, the exit status is taken as the button index. A status outside the
// labels, such as 3 with three labels, gives 0.
int KdialogMessageResult(int exitStatus, const std::string &output, const std::vector<std::string> &labels) {
  const int count = static_cast<int>(labels.size());
  if (labels.size() > kOwnButtons) {
    if (exitStatus != 0) return 0;
    int32_t index = -1;
    // Any parse failure or negative index counts as cancel.
    if (ZenityListResult(0, output, labels.size(), &index) != 1 || index < 0) return 0;
    return ButtonResult(index, count);
  }
  if (exitStatus < 0 || exitStatus >= count) return 0;
  return ButtonResult(exitStatus, count);
}

std::vector<std::string> KdialogFileArgs(const qmFilePanelRequest &request) {
  std::string start = request.folder;
  // The folder and file are joined with one slash, so "/tmp" and "a.txt" give "/tmp/a.txt". Both
  // empty give ".".
  if (!start.empty() && start.back() != '/') start += '/';
  start += request.file;
  if (start.empty()) start += '.';
  std::vector<std::string> args = {"kdialog", "--title", request.title};
  if (request.save) {
    args.insert(args.end(), {"--getsavefilename", start});
    return args;
  }
  // With --separate-output, each chosen file is printed on its own line.
  if (request.multiSelect) args.insert(args.end(), {"--multiple", "--separate-output"});
  args.insert(args.end(), {"--getopenfilename", start});
  if (!request.extensions.empty()) {
    std::string filter;
    for (size_t i = 0; i < request.extensions.size(); i++) {
      if (i) filter += ' ';
      // Each extension becomes a case-insensitive pattern, and the patterns are joined by spaces
      // into one filter argument.
      filter += CaselessGlob(request.extensions[i]);
    }
    args.push_back(filter);
  }
  return args;
}

std::vector<std::string> KdialogFolderArgs(const char *title, const char *start) {
  return {"kdialog", "--title", Title(title), "--getexistingdirectory", start && start[0] ? start : "."};
}

std::vector<std::string> KdialogColorArgs(const char *title, int32_t color) {
  char hex[16];
  // A negative colour becomes #000000. Otherwise the low 24 bits are used, so 0x12345678 gives
  // "#345678".
  std::snprintf(hex, sizeof hex, "#%06x", color < 0 ? 0u : static_cast<unsigned>(color) & 0xffffffu);
  return {"kdialog", "--title", Title(title), "--getcolor", "--default", hex};
}

std::vector<std::string> KdialogListArgs(const char *title, const char *body, const std::vector<std::string> &entries,
                                         int32_t active) {
  std::vector<std::string> args = {"kdialog", "--title", Title(title), "--radiolist", body ? body : ""};
  for (size_t i = 0; i < entries.size(); i++) {
    args.push_back(std::to_string(i));
    args.push_back(entries[i]);
    // Only the entry at index active starts selected. An active value outside the list leaves none
    // selected.
    args.push_back(static_cast<int32_t>(i) == active ? "on" : "off");
  }
  return args;
}

std::vector<std::string> KdialogTextArgs(const qmTextEntryRequest &request, const std::string &start) {
  // The password box takes no start text, so a reprompt shows it empty.
  if (request.password) return {"kdialog", "--title", request.title, "--password", request.body};
  return {"kdialog", "--title", request.title, "--inputbox", request.body, start};
}

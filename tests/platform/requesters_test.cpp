// The requester entry points over a fake dialog backend: how answers become results and
// codes, the file filter, and Latin-1 on both sides; and the terminal's file panel, which
// applies the filter itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/memory.h"
#include "platform/requesters.h"
#include "runtime/errcodes.h"

namespace {

// What the fake dialogs answer next and what they were last asked.
struct Fake {
  int answer = 1;          // 1 confirmed, 0 cancelled, -1 failed
  std::string pressed;     // the message box's button label
  std::vector<std::string> names;  // the file panel's chosen names
  std::string folder = "/home/u";
  std::string typed;
  int32_t row = 0;
  int32_t color = 0x123456;
  qmFilePanelRequest fileAsked;
  qmTextEntryRequest textAsked;
  std::string bodyAsked;
  int32_t colorAsked = 0;
};
// One shared record because the backend holds plain function pointers: the fakes read their
// answers from it and write what they were asked back into it, and SetUp resets it before each
// test.
Fake gFake;

// A pressed label that matches gives ButtonResult for its index and the label count. The table
// below expects the leftmost of three to give 1 and the last 0. With no match, the box reports a
// failure when the answer is negative and a cancel otherwise.
int FakeMessage(const char *, const char *body, const char *buttons) {
  gFake.bodyAsked = body;
  std::vector<std::string> labels = SplitButtonLabels(buttons);
  for (size_t i = 0; i < labels.size(); i++)
    if (labels[i] == gFake.pressed) return ButtonResult(int(i), int(labels.size()));
  return gFake.answer < 0 ? -1 : 0;
}
// The request is recorded even on cancel or failure, but the folder and names are written only
// when confirmed.
int FakeFile(const qmFilePanelRequest &r, std::string *folder, std::vector<std::string> *names) {
  gFake.fileAsked = r;
  if (gFake.answer != 1) return gFake.answer;
  *folder = gFake.folder;
  *names = gFake.names;
  return 1;
}
int FakeFolder(const char *, const char *, std::string *path) {
  if (gFake.answer == 1) *path = gFake.folder;
  return gFake.answer;
}
int FakeColor(const char *, int32_t color, int32_t *out) {
  gFake.colorAsked = color;
  if (gFake.answer == 1) *out = gFake.color;
  return gFake.answer;
}
// The family comes back with a character outside Latin-1, so the conversion back has something to
// replace. Bold 1 is expected to read back as weight 200.
int FakeFont(const char *, const char *family, int32_t size, qmFontChoice *out) {
  if (gFake.answer != 1) return gFake.answer;
  out->family = std::string(family) + " \xe2\x82\xac";  // a euro sign: beyond Latin-1
  out->size = size;
  out->bold = 1;
  out->italic = 0;
  out->underline = 1;
  return 1;
}
int FakeList(const char *, const char *, const std::vector<std::string> &, int32_t, int32_t *index) {
  if (gFake.answer == 1) *index = gFake.row;
  return gFake.answer;
}
int FakeText(const qmTextEntryRequest &r, std::string *out) {
  gFake.textAsked = r;
  if (gFake.answer == 1) *out = gFake.typed;
  return gFake.answer;
}

// Positional aggregate: the functions must stay in the order of qmDialogBackend's fields after the
// name.
const qmDialogBackend kFake = {"fake", FakeMessage, FakeFile, FakeFolder, FakeColor, FakeFont, FakeList, FakeText};

class Requesters : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from the default answers, with any desktop dialogs cleared and the fake
    // installed as the backend.
    gFake = Fake{};
    SetDialogDesktop(nullptr);
    SetDialogBackend(&kFake);
  }
  // A null backend leaves the choice to the default; the Xvfb test expects zenity from it.
  void TearDown() override { SetDialogBackend(nullptr); }
};

}  // namespace

TEST_F(Requesters, MessageButtonsCountFromTheLeftAndTheLastGivesZero) {
  struct Case {
    const char *buttons, *pressed;
    int32_t expected;
  } cases[] = {
      {"OK", "OK", 0},
      {"Yes|No|Cancel", "Yes", 1},
      {"Yes|No|Cancel", "No", 2},
      {"Yes|No|Cancel", "Cancel", 0},
      {"Save|Discard", "Save", 1},
      {"Save|Discard", "Discard", 0},
      {"A|B|C|D", "C", 3},
  };
  for (const Case &c : cases) {
    gFake.pressed = c.pressed;
    // The -7 sentinel shows the call really writes the button number.
    int32_t button = -7;
    EXPECT_EQ(ShowSystemRequester("t", "b", c.buttons, 0, &button), 0u);
    EXPECT_EQ(button, c.expected) << c.buttons << " " << c.pressed;
  }
  // A dialog that cannot be shown answers as its last button.
  gFake.pressed = "";
  // The empty press matches no label and the negative answer makes the fake fail, yet the
  // requester returns no error code.
  gFake.answer = -1;
  int32_t button = -7;
  EXPECT_EQ(ShowSystemRequester("t", "b", "Yes|No", 0, &button), 0u);
  EXPECT_EQ(button, 0);
}

TEST_F(Requesters, ButtonLabelsAreCappedAt32) {
  std::string many;
  // Builds "0|1|...|39", forty labels.
  for (int i = 0; i < 40; i++) many += (i ? "|" : "") + std::to_string(i);
  std::vector<std::string> labels = SplitButtonLabels(many.c_str());
  ASSERT_EQ(labels.size(), 32u);
  EXPECT_EQ(labels[30], "30");
  // Splitting stops at 32, so the last label keeps "31|32|...|39" whole.
  EXPECT_EQ(labels[31].substr(0, 3), "31|");  // the rest stays on the last button
  // An empty string still gives one label.
  EXPECT_EQ(SplitButtonLabels("").size(), 1u);
}

TEST_F(Requesters, FileFilterTable) {
  struct Case {
    const char *pattern, *name;
    int folder;
    bool shown;
  } cases[] = {
      {"jpg|.png|gif", "a.JPG", 0, true},   {"jpg|.png|gif", "b.png", 0, true},
      {"jpg|.png|gif", "c.gif", 0, true},   {"jpg|.png|gif", "d.bmp", 0, false},
      {"jpg|.png|gif", "pictures", 1, true}, {"jpg|.png|gif", "jpg", 0, false},
      {"*.txt", "d.bmp", 0, true},          {"#?", "d.bmp", 0, true},
      {"", "anything", 0, true},            {"txt", "notes.TXT", 0, true},
      {"txt", "notes.txt.bak", 0, false},   {"tar.gz", "x.TAR.GZ", 0, true},
      {"jpg|", "a.jpg", 0, true},           {"jpg|", "b.png", 0, false},
      {"jpg|", "readme.", 0, true},         {"|", "b.png", 0, false},
  };
  // Matching is by suffix and ignores case: "a.JPG" passes ".jpg". A bare "jpg" does not end in
  // ".jpg", so it fails. Folders pass whatever the list holds. A pattern with "*" or "#?" builds
  // an empty list, which shows every name.
  for (const Case &c : cases)
    EXPECT_EQ(FilterNavFile(BuildFileFilter(c.pattern), c.name, c.folder), c.shown) << c.pattern << " " << c.name;
  EXPECT_EQ(BuildFileFilter("jpg|.png|gif"), (std::vector<std::string>{".jpg", ".png", ".gif"}));
  EXPECT_TRUE(BuildFileFilter("*.txt").empty());
  // Every entry counts, an empty one too: it becomes the bare ".".
  EXPECT_EQ(BuildFileFilter("jpg||png|"), (std::vector<std::string>{".jpg", ".", ".png", "."}));
}

TEST_F(Requesters, MultiSelectGivesOneFolderAndACount) {
  gFake.names = {"a.png", "b.png", "c.png"};
  gFake.folder = "/home/u/pics";
  qmFileRequestResult r{};
  int32_t confirmed = 0;
  // Mode 1 asks for several files to open. The names come back packed and NUL-separated: 5+1+5+1+5
  // = 17 bytes plus a closing NUL, which makes the 18 compared.
  ASSERT_EQ(ShowFileRequester("Pick", "png", 1, "/home/u", nullptr, &confirmed, &r), 0u);
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(gFake.fileAsked.multiSelect, 1);
  EXPECT_EQ(gFake.fileAsked.save, 0);
  EXPECT_EQ(gFake.fileAsked.extensions, std::vector<std::string>{".png"});
  EXPECT_STREQ(r.folder, "/home/u/pics");
  ASSERT_EQ(r.count, 3u);
  EXPECT_EQ(std::string(r.names, 18), std::string("a.png\0b.png\0c.png", 18));
  // Both buffers are MemAlloc'd and belong to the caller.
  MemFree(r.folder);
  MemFree(r.names);

  // Save mode, cancelled: nothing allocated, no error.
  gFake.answer = 0;
  r = qmFileRequestResult{};
  // Mode 2 is a save panel, and the file name goes to the panel as given.
  ASSERT_EQ(ShowFileRequester("Save", "", 2, nullptr, "x.txt", &confirmed, &r), 0u);
  EXPECT_EQ(gFake.fileAsked.save, 1);
  EXPECT_EQ(gFake.fileAsked.file, "x.txt");
  EXPECT_EQ(confirmed, 0);
  EXPECT_EQ(r.folder, nullptr);
  EXPECT_EQ(r.names, nullptr);

  // A single-file panel that answers with two names is no answer.
  gFake.answer = 1;
  gFake.names = {"a", "b"};
  // Mode 0 accepts exactly one name; two give ERR_MEM and leave the names unset.
  EXPECT_EQ(ShowFileRequester("Open", "", 0, nullptr, nullptr, &confirmed, &r), static_cast<uint32_t>(ERR_MEM));
  EXPECT_EQ(r.names, nullptr);
}

TEST_F(Requesters, CancelAndFailureCodes) {
  char text[kStringRequestSize];
  char *path = nullptr;
  // Starting at 5 lets the cancel case show that the list and colour requesters write -1.
  int32_t index = 5, color = 5;
  struct Case {
    int answer;
    uint32_t string, folder, list, color;
  } cases[] = {
      {1, 0, 0, 0, 0},
      {0, ERR_USERABORT, 0, 0, 0},
      {-1, ERR_MEM, ERR_MEM, ERR_MEM, ERR_MEM},
  };
  for (const Case &c : cases) {
    gFake.answer = c.answer;
    EXPECT_EQ(ShowStringRequester("t", "b", "", 0, 0, 0, text), c.string) << c.answer;
    EXPECT_EQ(ShowPathRequester("t", "/", &path), c.folder) << c.answer;
    EXPECT_EQ(path != nullptr, c.answer == 1);
    MemFree(path);
    // List items are passed NUL-separated with their count, here 2.
    EXPECT_EQ(ShowListRequester("t", "b", "x\0y", 2, -1, &index), c.list) << c.answer;
    EXPECT_EQ(ShowColorRequester("t", -1, &color), c.color) << c.answer;
    if (c.answer == 0) {
      EXPECT_EQ(index, -1);
      EXPECT_EQ(color, -1);
    }
  }
  // The colour picker opens on black for -1.
  EXPECT_EQ(gFake.colorAsked, -1);
}

TEST_F(Requesters, TextsAreLatin1InsideAndUtf8Outside) {
  // The UTF-8 answer is converted to Latin-1: ü and ß map to single bytes, and the euro sign
  // becomes '?'.
  gFake.typed = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac!";  // "Grüß €!" in UTF-8
  char text[kStringRequestSize];
  // The Latin-1 title, body and default go out as UTF-8; the last two arguments are the limit 100
  // and the password flag.
  ASSERT_EQ(ShowStringRequester("T\xfctel", "K\xf6rper", "\xe4", 0, 100, 1, text), 0u);
  EXPECT_STREQ(text, "Gr\xfc\xdf ?!");
  EXPECT_EQ(gFake.textAsked.title, "T\xc3\xbctel");
  EXPECT_EQ(gFake.textAsked.body, "K\xc3\xb6rper");
  EXPECT_EQ(gFake.textAsked.defaultText, "\xc3\xa4");
  EXPECT_EQ(gFake.textAsked.password, 1);

  // The limit counts Latin-1 bytes: an answer beyond it is cut there.
  gFake.typed = "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4";
  // Four ä are 8 UTF-8 bytes but 4 Latin-1 bytes; a limit of 3 keeps three of them.
  ASSERT_EQ(ShowStringRequester("t", "b", "", 0, 3, 0, text), 0u);
  EXPECT_STREQ(text, "\xe4\xe4\xe4");

  qmFontRequestResult font{};
  int32_t confirmed = 0;
  // An empty family and size 0 reach the dialog as Helvetica 12, which the fake echoes back.
  ASSERT_EQ(ShowFontRequester("t", "", 0, &confirmed, &font), 0u);
  EXPECT_EQ(confirmed, 1);
  EXPECT_STREQ(font.family, "Helvetica ?");
  EXPECT_EQ(font.size, 12);
  EXPECT_EQ(font.weight, 200);
  EXPECT_EQ(font.slant, 0);
  EXPECT_EQ(font.underline, 1);
}

TEST(DialogNumbers, DecimalNumberText) {
  struct Case {
    const char *text;
    bool whole, partial;
  } cases[] = {
      {"12", true, true},  {"-3.5", true, true}, {".5", true, true},  {"-", false, true},
      {".", false, true},  {"1.2.3", false, false}, {"1e5", false, false}, {"--1", false, false},
      {"", true, true},    {"4-", false, false},
  };
  for (const Case &c : cases) {
    // The second argument accepts a prefix of a number, so "-" and "." pass as partial. "4-" fails
    // both ways, since the minus may only lead. Empty text passes both ways.
    EXPECT_EQ(IsDecimalNumberText(c.text, 0), c.whole) << c.text;
    EXPECT_EQ(IsDecimalNumberText(c.text, 1), c.partial) << c.text;
  }
}

// Nothing to ask with: every dialog is cancelled, the message box gives its last button.
TEST(DialogChain, WithoutDisplayOrTerminalEverythingIsCancelled) {
  // With no way to ask, the message box answers 0, its last button, and the other dialogs return
  // the cancel answer.
  EXPECT_EQ(kNoDialogs.message("t", "b", "Yes|No"), 0);
  std::string s;
  EXPECT_EQ(kNoDialogs.folder("t", "/", &s), 0);
  int32_t color = 0;
  EXPECT_EQ(kNoDialogs.color("t", 0, &color), 0);
}

namespace {

// Standard input read from the given text while it lives (the terminal dialogs' answers), and
// their questions kept off the test's output; both are put back afterwards.
struct TypedAnswers {
  int savedInput = -1;
  explicit TypedAnswers(const std::string &text) {
    // The answers go into a temporary file, which is rewound so reading starts at its first byte.
    std::FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    std::rewind(f);
    // The real stdin is kept aside, then the temporary file takes descriptor 0. Closing f is
    // harmless afterwards, since descriptor 0 still holds the file.
    savedInput = dup(STDIN_FILENO);
    dup2(fileno(f), STDIN_FILENO);
    std::fclose(f);
    // Clears an end-of-file flag left on stdin by the previous case, or reads would stop at once.
    std::clearerr(stdin);
    // The terminal panel's prompts go to stderr; capturing them keeps them off the test's output.
    testing::internal::CaptureStderr();
  }
  ~TypedAnswers() {
    // Drains what stdio already buffered from this case's file, so leftovers do not reach the next
    // case after the descriptor is swapped back.
    while (std::getchar() != EOF) {
    }
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    std::clearerr(stdin);
    // The captured prompts are discarded.
    testing::internal::GetCapturedStderr();
  }
};

}  // namespace

// The terminal's file panel is the player's own: a name typed into an open panel is taken
// only when the panel's filter would list it, else the question comes again.
TEST(ConsoleFilePanel, TakesOnlyWhatItsFilterWouldList) {
  const std::string start = testing::TempDir() + "panel";
  mkdir(start.c_str(), 0700);
  // A folder whose name ends in ".d" matches no image extension; the third case shows it passes
  // anyway.
  mkdir((start + "/shots.d").c_str(), 0700);
  struct Case {
    const char *name, *pattern;
    int32_t mode;
    const char *typed;
    int32_t confirmed;
    const char *folder;  // under start
    std::vector<std::string> names;
  } cases[] = {
      {"refused then taken", "jpg|.png", 0, "d.bmp\nshots/a.JPG\n", 1, "/shots", {"a.JPG"}},
      {"any one refused asks again", "png", 1, "a.png d.bmp\na.png b.PNG\n", 1, "", {"a.png", "b.PNG"}},
      {"a folder passes", "png", 0, "shots.d\n", 1, "", {"shots.d"}},
      {"every file without a list", "", 0, "d.bmp\n", 1, "", {"d.bmp"}},
      {"every file for *", "*.txt", 0, "d.bmp\n", 1, "", {"d.bmp"}},
      {"a save panel names a new file", "png", 2, "d.bmp\n", 1, "", {"d.bmp"}},
      {"refused until the tries run out", "png", 0, "a\nb\nc\nd\ne\nf.png\n", 0, nullptr, {}},
      {"refused, then the end of input", "png", 0, "d.bmp\n", 0, nullptr, {}},
  };
  // The terminal backend replaces any fake for this test and is reset at the end.
  SetDialogBackend(&kConsoleDialogs);
  for (const Case &c : cases) {
    qmFileRequestResult r{};
    int32_t confirmed = -1;
    {
      TypedAnswers typed(c.typed);
      ASSERT_EQ(ShowFileRequester("Pick", c.pattern, c.mode, start.c_str(), nullptr, &confirmed, &r), 0u) << c.name;
    }
    EXPECT_EQ(confirmed, c.confirmed) << c.name;
    if (c.folder) {
      ASSERT_NE(r.folder, nullptr) << c.name;
      EXPECT_EQ(std::string(r.folder), start + c.folder) << c.name;
    } else {
      EXPECT_EQ(r.folder, nullptr) << c.name;
    }
    std::vector<std::string> names;
    // Walks the packed names: each step moves `at` past the last name and its NUL.
    for (uint32_t i = 0, at = 0; i < r.count; i++, at += uint32_t(names.back().size()) + 1) names.emplace_back(r.names + at);
    EXPECT_EQ(names, c.names) << c.name;
    MemFree(r.folder);
    MemFree(r.names);
  }
  SetDialogBackend(nullptr);
  // Only the two folders are removed; the cases create no files in them.
  rmdir((start + "/shots.d").c_str());
  rmdir(start.c_str());
}

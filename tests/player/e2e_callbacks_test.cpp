// Commands that call a script function while they work, through the real player: a function
// that raises an error (here: it calls a global that holds no function) ends the command with
// that error, which then fails like any command's (ExitOnError decides); a function whose
// command fails with ExitOnError off, leaving the error unread, ends the command with it too.
// Either way the command stops at that call and leaves nothing half done: a cut Sort leaves the
// table's items, a failed CreateMusic leaves no music. A report of such an error names the line
// and the function inside the called function where it happened. Event handlers are the exception the
// event dispatcher gives: a raised error is WaitEvent's, a failing command's error waits for
// GetLastError and the handler runs on.
#include <algorithm>
#include <sstream>

#include "tests/player/e2e_util.h"

namespace {

// A main chunk written a statement at a time: register 0 up, constants interned.
class MainChunk {
 public:
  std::string dir;  // stands for "@D@" in texts
  // An operand value: "g:name" a global, "t:name:index" an item of a global table, "last" the
  // result of GetLastError(), "r:Command:a:b" the first result of a command with constant
  // arguments, "nil", a number written as text ("4"), or any other text.
  void SetGlobal(const std::string &name, const std::string &value) {
    Load(0, value);
    Emit("SETGLOBAL 0 " + K("\"" + Lower(name) + "\""));
  }
  void SetTable(const std::string &name, const std::vector<std::string> &items) {
    Emit("NEWTABLE 0 0 0");
    for (size_t i = 0; i < items.size(); i++) Emit("SETTABLE 0 " + K(std::to_string(i)) + " " + K(Literal(items[i])));
    Emit("SETGLOBAL 0 " + K("\"" + Lower(name) + "\""));
  }
  // A table of one field holding a global's value.
  void SetFieldTable(const std::string &name, const std::string &key, const std::string &global) {
    Emit("NEWTABLE 0 0 0");
    Emit("GETGLOBAL 1 " + K("\"" + Lower(global) + "\""));
    Emit("SETTABLE 0 " + K("\"" + Lower(key) + "\"") + " 1");
    Emit("SETGLOBAL 0 " + K("\"" + Lower(name) + "\""));
  }
  // name = the main chunk's nested function pN.
  void SetFunction(const std::string &name, int n) {
    Emit("CLOSURE 0 p" + std::to_string(n));
    Emit("SETGLOBAL 0 " + K("\"" + Lower(name) + "\""));
  }
  void Call(const std::string &command, const std::vector<std::string> &args) {
    Emit("GETGLOBAL 0 " + K("\"" + Lower(command) + "\""));
    for (size_t i = 0; i < args.size(); i++) Load(int(i) + 1, args[i]);
    Emit("CALL 0 " + std::to_string(args.size() + 1) + " 1");
  }
  // DebugPrint(label, GetLastError(), calls, values...).
  void Print(const std::string &label, const std::vector<std::string> &values) {
    std::vector<std::string> all = {label, "last", "g:calls"};
    all.insert(all.end(), values.begin(), values.end());
    Call("DebugPrint", all);
  }
  std::string Text(const std::string &functions) const {
    std::string ks;
    for (const std::string &k : constants_) ks += " " + k;
    return ".func source=\"c.qms\" maxstack=24\n" + functions + "  .k" + ks + "\n" + code_ + "    RETURN 0 1 @" +
           std::to_string(line_ + 1) + "\n.end\n";
  }

 private:
  static std::string Lower(std::string s) {
    for (char &c : s) c = char(std::tolower(uint8_t(c)));
    return s;
  }
  static bool IsNumber(const std::string &v) { return !v.empty() && (std::isdigit(uint8_t(v[0])) || v[0] == '-'); }
  std::string Literal(std::string v) const {
    if (IsNumber(v)) return v;
    for (size_t at; (at = v.find("@D@")) != std::string::npos;) v.replace(at, 3, dir);
    return "\"" + v + "\"";
  }
  std::string K(const std::string &text) {
    for (size_t i = 0; i < constants_.size(); i++)
      if (constants_[i] == text) return "k" + std::to_string(i);
    constants_.push_back(text);
    return "k" + std::to_string(constants_.size() - 1);
  }
  void Emit(const std::string &op) { code_ += "    " + op + " @" + std::to_string(++line_) + "\n"; }
  void Load(int reg, const std::string &v) {
    const std::string r = std::to_string(reg);
    if (v == "nil") {
      Emit("LOADNIL " + r + " " + r);
    } else if (v == "last") {
      Emit("GETGLOBAL " + r + " " + K("\"getlasterror\""));
      Emit("CALL " + r + " 1 2");
    } else if (v.rfind("g:", 0) == 0) {
      Emit("GETGLOBAL " + r + " " + K("\"" + Lower(v.substr(2)) + "\""));
    } else if (v.rfind("r:", 0) == 0) {
      std::vector<std::string> parts;
      std::istringstream in(v.substr(2));
      for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
      Emit("GETGLOBAL " + r + " " + K("\"" + Lower(parts[0]) + "\""));
      for (size_t i = 1; i < parts.size(); i++) Emit("LOADK " + std::to_string(reg + int(i)) + " " + K(Literal(parts[i])));
      Emit("CALL " + r + " " + std::to_string(parts.size()) + " 2");
    } else if (v.rfind("t:", 0) == 0) {
      const size_t colon = v.find(':', 2);
      Emit("GETGLOBAL " + r + " " + K("\"" + Lower(v.substr(2, colon - 2)) + "\""));
      Emit("GETTABLE " + r + " " + r + " " + K(Literal(v.substr(colon + 1))));
    } else {
      Emit("LOADK " + r + " " + K(Literal(v)));
    }
  }
  std::vector<std::string> constants_;
  std::string code_;
  int line_ = 0;
};

// The script function every command is handed, as p0 of the main chunk:
//   Function cb(a, b) calls = calls + 1  If calls = failat Then fail("boom")  <answer>
// where fail is nil (calling it raises 1133) or the Error command (it fails with 1239).
// The answer: "less" returns 1 when a < b else 0 (a comparator), "text" returns "x", "none"
// returns nothing.
std::string Callback(const std::string &answer) {
  std::string tail;
  if (answer == "less")
    tail = "      LT 0 0 1\n      JMP 2\n      LOADK 2 k4\n      RETURN 2 2\n      LOADK 2 k5\n      RETURN 2 2\n";
  else if (answer == "text")
    tail = "      LOADK 2 k6\n      RETURN 2 2\n";
  return "  .func source=\"c.qms\" maxstack=8 params=2\n"
         "    .k \"calls\" 1 \"failat\" \"fail\" 1 0 \"x\" \"boom\"\n"
         "      GETGLOBAL 2 k0 @90\n"
         "      ADD 2 2 k1 @90\n"
         "      SETGLOBAL 2 k0 @90\n"
         "      GETGLOBAL 3 k2 @91\n"
         "      EQ 0 2 3 @91\n"
         "      JMP 3 @91\n"
         "      GETGLOBAL 3 k3 @92\n"
         "      LOADK 4 k7 @92\n"
         "      CALL 3 2 1 @92\n" +
         tail + "      RETURN 0 1 @93\n  .end\n";
}

// The RaiseOnError handler, p1: Function h(code, msg, fn, line) DebugPrint("handler", code, fn)
const char kHandler[] = R"(  .func source="c.qms" maxstack=10 params=4
    .k "debugprint" "handler"
      GETGLOBAL 4 k0 @95
      LOADK 5 k1 @95
      MOVE 6 0 @95
      MOVE 7 2 @95
      CALL 4 4 1 @95
      RETURN 0 1 @96
  .end
)";

// The items printed after a cut Sort, sorted: what the table still holds.
std::string ItemsOf(const std::string &line, size_t skip) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() < skip) return line;
  std::vector<std::string> items(words.begin() + long(skip), words.end());
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string &i : items) out += (out.empty() ? "" : " ") + i;
  return out;
}

// The first n words of a line.
std::string Head(const std::string &line, size_t n) {
  size_t end = 0;
  for (size_t i = 0; i < n && end != std::string::npos; i++) end = line.find(' ', end + (i ? 1 : 0));
  return line.substr(0, end);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct Row {
  const char *command;
  const char *answer;                          // the callback's answer
  int failAt;                                  // the call that fails
  std::function<void(MainChunk &)> setup;      // before each run
  std::function<void(MainChunk &)> run;        // the command
  std::vector<std::string> show;               // printed after it
  std::vector<std::string> want;               // the two lines: raised, then a failed command
  bool itemsOnly;                              // compare the printed items as a set
  std::vector<std::string> env;
} const kRows[] = {
    {"Sort", "less", 4, [](MainChunk &m) { m.SetTable("t", {"5", "3", "4", "1", "2", "7", "6"}); },
     [](MainChunk &m) { m.Call("Sort", {"g:t", "g:cb"}); },
     {"t:t:0", "t:t:1", "t:t:2", "t:t:3", "t:t:4", "t:t:5", "t:t:6"},
     {"Sort 1133 4 1 2 3 4 5 6 7", "Sort 1239 4 1 2 3 4 5 6 7"}, true, {}},
    {"ForEachI", "none", 2, [](MainChunk &m) { m.SetTable("t", {"a", "b", "c"}); },
     [](MainChunk &m) { m.Call("ForEachI", {"g:t", "g:cb"}); }, {}, {"ForEachI 1133 2", "ForEachI 1239 2"}, false, {}},
    {"ForEach", "none", 2, [](MainChunk &m) { m.SetTable("t", {"a", "b", "c"}); },
     [](MainChunk &m) { m.Call("ForEach", {"g:t", "g:cb"}); }, {}, {"ForEach 1133 2", "ForEach 1239 2"}, false, {}},
    {"PatternReplaceStr", "text", 2, [](MainChunk &) {},
     [](MainChunk &m) { m.Call("PatternReplaceStr", {"abcd", "%w", "g:cb"}); }, {},
     {"PatternReplaceStr 1133 2", "PatternReplaceStr 1239 2"}, false, {}},
    {"WaitEvent", "none", 1, [](MainChunk &m) { m.Call("SetTimeout", {"1", "g:cb", "1"}); },
     [](MainChunk &m) { m.Call("WaitEvent", {}); }, {},
     {"WaitEvent 1133 1", "WaitEvent 1239 1"}, false, {}},
    // A 40,000-byte file copies in three blocks; the first status call fails.
    {"CopyFile", "none", 1, [](MainChunk &) {},
     [](MainChunk &m) { m.Call("CopyFile", {"@D@/src/big.bin", "@D@/dst", "", "g:cb"}); }, {"r:Exists:@D@/dst/big.bin"},
     {"CopyFile 1133 1 0", "CopyFile 1239 1 0"}, false, {}},
    {"DeleteFile", "none", 1, [](MainChunk &) {},
     [](MainChunk &m) { m.Call("DeleteFile", {"@D@/tree", "g:cb"}); }, {"r:Exists:@D@/tree/a.txt", "r:Exists:@D@/tree/b.txt"},
     {"DeleteFile 1133 1 1 1", "DeleteFile 1239 1 1 1"}, false, {}},
    {"CreateMusic", "none", 1, [](MainChunk &m) {
       m.SetFieldTable("h", "FillMusicBuffer", "cb");
       m.Call("InstallEventHandler", {"g:h"});
     },
     // HaveObject(MUSIC, 1) after it: 0 when the failed command made no music.
     [](MainChunk &m) { m.Call("CreateMusic", {"1", "8000", "1"}); }, {"r:HaveObject:33:1"},
     {"CreateMusic 1133 1 0", "CreateMusic 1239 1 0"}, false, {"SDL_AUDIODRIVER=dummy"}},
};

// The files the copy and delete rows work on, in a folder of their own.
std::string MakeFiles(const PlayerDir &d) {
  const std::string w = d / "w";
  std::filesystem::remove_all(w);
  std::filesystem::create_directories(w + "/src");
  std::filesystem::create_directories(w + "/tree");
  WriteFile(w + "/src/big.bin", std::string(40000, 'b'));
  WriteFile(w + "/tree/a.txt", "a\n");
  WriteFile(w + "/tree/b.txt", "b\n");
  return w;
}
}  // namespace

// One row per command: with ExitOnError off, first a raised error in the function (fail = nil),
// then a failing command (fail = Error). Each line prints the command's error as GetLastError
// reads it, the number of calls the function had, and what the command left.
TEST(E2eCallbacks, AFunctionThatFailsEndsItsCommandAndLeavesNothingHalfDone) {
  PlayerDir d;
  for (const Row &row : kRows) {
    MainChunk m;
    m.dir = MakeFiles(d);
    m.SetFunction("cb", 0);
    m.Call("ExitOnError", {"0"});
    m.SetGlobal("failat", std::to_string(row.failAt));
    for (const char *fail : {"nil", "g:error"}) {
      m.SetGlobal("calls", "0");
      m.SetGlobal("fail", fail);
      row.setup(m);
      row.run(m);
      m.Print(row.command, row.show);
    }
    qmtools::WriteBytes(d / "c.qma", AppletOf(m.Text(Callback(row.answer))));
    PlayerResult r = d.Run({"-QUIET", d / "c.qma"}, row.env);
    ASSERT_EQ(r.status, 0) << row.command << "\n" << r.out << r.err;
    std::vector<std::string> got = Lines(r.out);
    ASSERT_EQ(got.size(), 2u) << row.command << "\n" << r.out;
    for (size_t i = 0; i < 2; i++) {
      if (row.itemsOnly) {
        EXPECT_EQ(Head(got[i], 3), Head(row.want[i], 3)) << row.command;
        EXPECT_EQ(ItemsOf(got[i], 3), ItemsOf(row.want[i], 3)) << row.command << ": " << got[i];
      } else {
        EXPECT_EQ(got[i], row.want[i]) << row.command;
      }
    }
  }
}

// With ExitOnError on, a raised error in the function fails the command itself: the script's
// error handler hears it under the command's name and the script goes on after it; without a
// handler the run ends with the function's error.
TEST(E2eCallbacks, ARaisedErrorReachesTheErrorHandlerAsTheCommands) {
  PlayerDir d;
  for (const Row &row : kRows) {
    MainChunk m;
    m.dir = MakeFiles(d);
    m.SetFunction("cb", 0);
    m.SetFunction("h", 1);
    m.Call("RaiseOnError", {"g:h"});
    m.SetGlobal("failat", "1");
    m.SetGlobal("calls", "0");
    m.SetGlobal("fail", "nil");
    row.setup(m);
    row.run(m);
    m.Call("DebugPrint", {"after", "g:calls"});
    qmtools::WriteBytes(d / "c.qma", AppletOf(m.Text(Callback(row.answer) + kHandler)));
    PlayerResult r = d.Run({"-QUIET", d / "c.qma"}, row.env);
    EXPECT_EQ(r.status, 0) << row.command << "\n" << r.err;
    EXPECT_EQ(r.out, "handler 1133 " + std::string(row.command) + "\nafter 1\n");
  }
  // Without a handler the run ends, and the report gives the function's error; so does an
  // error handler that raises one itself.
  for (bool handlerRaises : {false, true}) {
    MainChunk m;
    m.SetFunction("cb", 0);
    m.SetGlobal("failat", "1");
    m.SetGlobal("calls", "0");
    if (handlerRaises) {
      m.Call("RaiseOnError", {"g:cb"});
      m.Call("Error", {"first"});
    } else {
      m.SetTable("t", {"2", "1"});
      m.Call("Sort", {"g:t", "g:cb"});
    }
    m.Call("DebugPrint", {"not reached"});
    qmtools::WriteBytes(d / "c.qma", AppletOf(m.Text(Callback("less"))));
    PlayerResult r = d.Run({"-QUIET", d / "c.qma"});
    EXPECT_EQ(r.status, 1) << handlerRaises;
    EXPECT_EQ(r.out, "") << handlerRaises;
    // The Sort fails with the function's error, and the report names where the function
    // raised it; the raise in the error handler ends the run where it happened.
    if (handlerRaises)
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Function fail() not found!") << r.err;
    else
      EXPECT_EQ(r.err, "Function fail() not found!\nFile: c.qms (current line: 92 - In function: cb)\n");
  }
}

namespace {

// How the function cb fails on line 21 of c.qms, and what the report says of it: the message,
// and the function the report names (the command that failed inside cb, or cb itself when its
// own call of a missing function raised); code is what GetLastError reads for it.
struct Failure {
  const char *name;
  const char *body;  // cb(a, b)'s code before its return on line 22
  const char *message;
  const char *function;
  int code;
} const kFailures[] = {
    {"Error", "    .k \"error\" \"boom\"\n      GETGLOBAL 2 k0 @21\n      LOADK 3 k1\n      CALL 2 2 1\n", "boom",
     "Error", 1239},
    {"a wrong argument", "    .k \"strlen\"\n      GETGLOBAL 2 k0 @21\n      NEWTABLE 3 0 0\n      CALL 2 2 1\n",
     "String expected in argument 1!", "StrLen", 1139},
    {"a call of nothing", "    .k \"nothing\" \"boom\"\n      GETGLOBAL 2 k0 @21\n      LOADK 3 k1\n      CALL 2 2 1\n",
     "Function nothing() not found!", "cb", 1133},
};

// The applet of c.qms: line 1 sets t = {"b", "c", "a"}; line 2 sets cb (p0, failing on line 21)
// and outer (p1: ForEach(t, cb) on line 31, then DebugPrint(GetLastError()) on line 32, which
// prints what a failed ForEach left and, as a command, clears it); the main lines follow from line 3, each "command arg..." calling the
// global command with globals ("t", "cb", "outer"), the result of a global command without
// arguments ("getlasterror()") or constant numbers and texts as arguments.
std::vector<uint8_t> CallbackApplet(const Failure &f, const std::vector<std::vector<std::string>> &main) {
  AsmConstants k;
  auto constant = [&](const std::string &v) {
    return k(!v.empty() && (std::isdigit(uint8_t(v[0])) || v[0] == '-') ? v : "\"" + v + "\"");
  };
  std::string code = "      NEWTABLE 0 0 0 @1\n";
  const char *items[] = {"b", "c", "a"};
  for (int i = 0; i < 3; i++) code += "      SETTABLE 0" + constant(std::to_string(i)) + constant(items[i]) + "\n";
  code += "      SETGLOBAL 0" + constant("t") + "\n";
  code += "      CLOSURE 0 p0 @2\n      SETGLOBAL 0" + constant("cb") + "\n";
  code += "      CLOSURE 0 p1\n      SETGLOBAL 0" + constant("outer") + "\n";
  int line = 3;
  for (const std::vector<std::string> &call : main) {
    std::string command = call[0];  // the script calls the command by its lower-cased global
    for (char &c : command) c = char(std::tolower(uint8_t(c)));
    code += "      GETGLOBAL 0" + constant(command) + " @" + std::to_string(line++) + "\n";
    for (size_t i = 1; i < call.size(); i++) {
      const std::string reg = std::to_string(i);
      const std::string &arg = call[i];
      const bool global = arg == "t" || arg == "cb" || arg == "outer";
      if (arg.size() > 2 && arg.compare(arg.size() - 2, 2, "()") == 0)
        code += "      GETGLOBAL " + reg + constant(arg.substr(0, arg.size() - 2)) + "\n      CALL " + reg + " 1 2\n";
      else
        code += (global ? "      GETGLOBAL " : "      LOADK ") + reg + constant(arg) + "\n";
    }
    code += "      CALL 0 " + std::to_string(call.size()) + " 1\n";
  }
  code += "      RETURN 0 1 @" + std::to_string(line) + "\n";
  const std::string cb = std::string("  .func source=\"c.qms\" maxstack=8 params=2\n") + f.body +
                         "      RETURN 0 1 @22\n  .end\n";
  const std::string outer =
      "  .func source=\"c.qms\" maxstack=8 params=2\n"
      "    .k \"foreach\" \"t\" \"cb\" \"debugprint\" \"getlasterror\"\n"
      "      GETGLOBAL 2 k0 @31\n      GETGLOBAL 3 k1\n      GETGLOBAL 4 k2\n      CALL 2 3 1\n"
      "      GETGLOBAL 2 k3 @32\n      GETGLOBAL 3 k4\n      CALL 3 1 2\n      CALL 2 2 1\n"
      "      RETURN 0 1 @33\n  .end\n";
  // The main chunk's constants may be asked for in the loop above: its .k line comes last.
  return AppletOf(".func source=\"c.qms\" maxstack=8\n" + cb + outer + k.Line() + "\n" + code + ".end\n");
}

}  // namespace

// With ExitOnError on, an error inside the function a command calls ends the run, and the
// report names the place where it happened: the function's line and the failing function
// there, not the command's line and name; so too through a second command inside the function.
TEST(E2eCallbacks, AnErrorInsideTheFunctionIsReportedWhereItHappened) {
  PlayerDir d;
  const std::vector<std::string> calls[] = {
      {"ForEach", "t", "cb"}, {"ForEachI", "t", "cb"}, {"Sort", "t", "cb"}, {"ForEach", "t", "outer"}};
  for (const std::vector<std::string> &call : calls) {
    for (const Failure &f : kFailures) {
      const std::string name = call[0] + "(t, " + call[2] + "), " + f.name;
      qmtools::WriteBytes(d / "c.qma", CallbackApplet(f, {call, {"DebugPrint", "not reached"}}));
      PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "c.qma"});
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, "c.qms:21: " + std::string(f.message) + "\n") << name;
      r = d.Run({"-QUIET", d / "c.qma"});
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, "") << name;
      EXPECT_EQ(r.err, std::string(f.message) + "\nFile: c.qms (current line: 21 - In function: " + f.function + ")\n")
          << name;
    }
  }
}

// With ExitOnError off the function's error ends the command and waits for GetLastError; inside
// outer, read there for each of t's three items, it leaves outer's own ForEach unharmed. Either
// way the place it had is gone with it, so that an error raised later, with ExitOnError on
// again, is reported at its own line and function.
TEST(E2eCallbacks, AnErrorLeftToGetLastErrorLeavesNoPlaceForALaterReport) {
  PlayerDir d;
  for (const char *function : {"cb", "outer"}) {
    for (const Failure &f : kFailures) {
      const std::string name = std::string(function) + ", " + f.name;
      const std::string code = std::to_string(f.code) + "\n";
      const std::string printed = std::string(function) == "cb" ? code : code + code + code + "0\n";
      qmtools::WriteBytes(d / "c.qma", CallbackApplet(f, {{"ExitOnError", "0"},
                                                           {"ForEach", "t", function},
                                                           {"DebugPrint", "getlasterror()"},
                                                           {"ExitOnError", "1"},
                                                           {"Error", "late"},
                                                           {"DebugPrint", "not reached"}}));
      PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "c.qma"});
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, printed + "c.qms:7: late\n") << name;
      r = d.Run({"-QUIET", d / "c.qma"});
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.err, "late\nFile: c.qms (current line: 7 - In function: Error)\n") << name;
    }
  }
}

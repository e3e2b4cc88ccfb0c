// Message tables read by the names a script uses: an applet whose one handler prints the fields
// of the first message of each action, and the check of what it printed. Shared by the
// headless runs and the runs under X.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/player/e2e_util.h"

namespace message_fields {

// One message type: the handler's action and the fields a script reads from its table, with the
// value expected where the run fixes it (empty: any value but nil).
struct FieldRow {
  const char *action;
  std::vector<std::pair<const char *, const char *>> fields;
};

// Constants of an assembled function, by their text.
class Constants {
 public:
  std::string operator()(const std::string &text) {
    for (size_t i = 0; i < list_.size(); i++)
      if (list_[i] == text) return "k" + std::to_string(i);
    list_.push_back(text);
    return "k" + std::to_string(list_.size() - 1);
  }
  std::string Line() const {
    std::string s = "  .k";
    for (const std::string &c : list_) s += " " + c;
    return s + "\n";
  }

 private:
  std::vector<std::string> list_;
};

inline std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// One call of the set-up, its arguments constants or the handler (an argument "<show>").
struct SetupCall {
  std::string name;
  // Constant texts as the assembler reads them, "<show>" for the handler, or "<slot>" for a
  // table {slot = handler}.
  std::vector<std::string> args;
};

// want = {<action> = {n = <count>, [0] = <field>, ...}, ...}; seen = {<action> = 0, ...}
// left = <number of rows>
// InstallEventHandler({<slot> = show, ...}); <set-up calls>; repeat WaitEvent() forever
// show(msg): the first message of each action (seen[action] still 0) prints "action field
// value" for every field of its row; once every row printed, End().
inline std::string FieldsScript(const std::vector<FieldRow> &rows, const std::vector<std::string> &slots,
                         const std::vector<SetupCall> &setup) {
  Constants k;
  std::string code;
  code += "      NEWTABLE  0 0 0        @1\n      NEWTABLE  2 0 0\n";
  for (const FieldRow &row : rows) {
    code += "      NEWTABLE  1 0 0\n";
    code += "      SETTABLE  1 " + k(Quoted("n")) + " " + k(std::to_string(row.fields.size())) + "\n";
    for (size_t i = 0; i < row.fields.size(); i++)
      code += "      SETTABLE  1 " + k(std::to_string(i)) + " " + k(Quoted(row.fields[i].first)) + "\n";
    code += "      SETTABLE  0 " + k(Quoted(row.action)) + " 1\n";
    code += "      SETTABLE  2 " + k(Quoted(row.action)) + " " + k("0") + "\n";
  }
  code += "      SETGLOBAL 0 " + k(Quoted("want")) + "\n";
  code += "      SETGLOBAL 2 " + k(Quoted("seen")) + "\n";
  code += "      LOADK     0 " + k(std::to_string(rows.size())) + "\n";
  code += "      SETGLOBAL 0 " + k(Quoted("left")) + "\n";
  code += "      GETGLOBAL 0 " + k(Quoted("installeventhandler")) + " @2\n";
  code += "      NEWTABLE  1 0 0\n      CLOSURE   2 p0\n";
  for (const std::string &slot : slots) code += "      SETTABLE  1 " + k(Quoted(slot)) + " 2\n";
  code += "      CALL      0 2 1\n";
  int line = 3;
  for (const SetupCall &c : setup) {
    std::string lower;
    for (char ch : c.name) lower += char(std::tolower(uint8_t(ch)));
    code += "      GETGLOBAL 0 " + k(Quoted(lower)) + " @" + std::to_string(line++) + "\n";
    for (size_t a = 0; a < c.args.size(); a++) {
      const std::string reg = std::to_string(a + 1);
      const std::string &arg = c.args[a];
      if (arg == "<show>") {
        code += "      CLOSURE   " + reg + " p0\n";
      } else if (arg.size() > 2 && arg.front() == '<') {  // {<slot> = show}
        const std::string tmp = std::to_string(c.args.size() + 1);
        code += "      NEWTABLE  " + reg + " 0 0\n      CLOSURE   " + tmp + " p0\n";
        code += "      SETTABLE  " + reg + " " + k(Quoted(arg.substr(1, arg.size() - 2))) + " " + tmp + "\n";
      } else {
        code += "      LOADK     " + reg + " " + k(arg) + "\n";
      }
    }
    code += "      CALL      0 " + std::to_string(c.args.size() + 1) + " 1\n";
  }
  code += "loop: GETGLOBAL 0 " + k(Quoted("waitevent")) + " @" + std::to_string(line++) + "\n";
  code += "      CALL      0 1 1\n      JMP       loop\n      RETURN    0 1\n";
  // A field the table lacks is a run-time error of the handler (1159), which ends the script.
  const std::string show = R"(
  .func params=1 maxstack=12 line=)" + std::to_string(line) + R"(
    .k "want" "action" "debugprint" 0 1 "n" "left" "end" "seen"
      GETGLOBAL 1 k8        @)" + std::to_string(line + 1) + R"(
      GETTABLE  2 0 k1
      GETTABLE  3 1 2
      EQ        1 3 k4
      JMP       done
      SETTABLE  1 2 k4
      GETGLOBAL 1 k0
      GETTABLE  3 1 2
      LOADK     4 k3
next: GETTABLE  11 3 k5
      EQ        1 4 11
      JMP       count
      GETTABLE  5 3 4
      GETTABLE  6 0 5
      GETGLOBAL 7 k2
      MOVE      8 2
      MOVE      9 5
      MOVE      10 6
      CALL      7 4 1
      ADD       4 4 k4
      JMP       next
count: GETGLOBAL 5 k6
      SUB       5 5 k4
      SETGLOBAL 5 k6
      EQ        0 5 k3
      JMP       done
      GETGLOBAL 7 k7
      CALL      7 1 1
done: RETURN    0 1
  .end
)";
  return ".func source=\"fields.qms\" maxstack=16\n" + k.Line() + code + show + ".end\n";
}

// The printed lines "action field value" by action and field.
inline std::map<std::string, std::map<std::string, std::string>> PrintedFields(const std::string &out) {
  std::map<std::string, std::map<std::string, std::string>> got;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string action, field, value;
    words >> action >> field;
    std::getline(words >> std::ws, value);
    got[action][field] = value;
  }
  return got;
}

// Every row's fields were read, none of them nil, and the fixed ones hold their values; out is
// what the run printed, more is shown with a failure.
inline void ExpectFields(const std::vector<FieldRow> &rows, const std::string &out, const std::string &more) {
  auto got = PrintedFields(out);
  for (const FieldRow &row : rows) {
    SCOPED_TRACE(row.action);
    ASSERT_TRUE(got.count(row.action)) << "no " << row.action << " message\n" << out << more;
    for (const auto &[field, value] : row.fields) {
      ASSERT_TRUE(got[row.action].count(field)) << field << "\n" << out;
      const std::string &v = got[row.action][field];
      EXPECT_NE(v, "nil") << field;
      if (*value) {
        EXPECT_EQ(v, value) << field;
      }
    }
  }
}

}  // namespace message_fields

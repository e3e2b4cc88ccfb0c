// The message table a handler gets, read field by field by the names a script uses: every
// message type that runs without a window (timers, sample and music ends, the music buffer
// request, network events) on the real player.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/player/e2e_util.h"

namespace {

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

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// One call of the set-up, its arguments constants or the handler (an argument "<show>").
struct SetupCall {
  std::string name;
  std::vector<std::string> args;  // constant texts as the assembler reads them, or "<show>"
};

// want = {<action> = {n = <count>, [0] = <field>, ...}, ...}; seen = {<action> = 0, ...}
// left = <number of rows>
// InstallEventHandler({<slot> = show, ...}); <set-up calls>; repeat WaitEvent() forever
// show(msg): the first message of each action (seen[action] still 0) prints "action field
// value" for every field of its row; once every row printed, End().
std::string FieldsScript(const std::vector<FieldRow> &rows, const std::vector<std::string> &slots,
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
      if (c.args[a] == "<show>") code += "      CLOSURE   " + reg + " p0\n";
      else code += "      LOADK     " + reg + " " + k(c.args[a]) + "\n";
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
std::map<std::string, std::map<std::string, std::string>> PrintedFields(const std::string &out) {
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

// Every row's fields were read, none of them nil, and the fixed ones hold their values.
void ExpectFields(const std::vector<FieldRow> &rows, const PlayerResult &r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto got = PrintedFields(r.out);
  for (const FieldRow &row : rows) {
    SCOPED_TRACE(row.action);
    ASSERT_TRUE(got.count(row.action)) << "no " << row.action << " message\n" << r.out << r.err;
    for (const auto &[field, value] : row.fields) {
      ASSERT_TRUE(got[row.action].count(field)) << field << "\n" << r.out;
      const std::string &v = got[row.action][field];
      EXPECT_NE(v, "nil") << field;
      if (*value) {
        EXPECT_EQ(v, value) << field;
      }
    }
  }
}

}  // namespace

// Intervals, timeouts, sample loops and ends, the music's end and the music buffer request, on
// SDL's dummy audio device: each handler reads its table by the documented names. A sound end
// carries "time" and "starts"; the first buffer request of a custom stream at 8000 Hz asks for
// two seconds ("samples" 16000) with nothing delivered yet ("count" 0).
TEST(E2eMessageFields, TimerSoundAndMusicBufferMessagesCarryTheirFields) {
  PlayerDir d;
  ASSERT_EQ(std::system(("python3 " QM_SOURCE_DIR "/tests/media/sound/make_sound_fixtures.py " + (d / "sfx")).c_str()), 0);
  const std::vector<FieldRow> rows = {
      {"Interval", {{"action", "Interval"}, {"id", "1"}}},
      {"Timeout", {{"action", "Timeout"}, {"id", "2"}}},
      {"OnSampleLoop", {{"action", "OnSampleLoop"}, {"id", "1"}, {"time", "0"}, {"starts", "1"}}},
      {"OnSampleEnd", {{"action", "OnSampleEnd"}, {"id", "1"}, {"time", ""}, {"starts", "1"}}},
      {"OnMusicEnd", {{"action", "OnMusicEnd"}, {"id", "1"}}},
      {"FillMusicBuffer", {{"action", "FillMusicBuffer"}, {"id", "2"}, {"samples", "16000"}, {"count", "0"}}},
  };
  const std::vector<SetupCall> setup = {
      {"LoadSample", {"1", Quoted(d / "sfx/mono8.wav")}},
      {"OpenMusic", {"1", Quoted(d / "sfx/short16.wav")}},
      {"CreateMusic", {"2", "8000", "1"}},  // MONO16
      {"SetTimeout", {"2", "<show>", "10"}},
      {"SetInterval", {"1", "<show>", "20"}},
      {"PlaySample", {"1"}},
      {"PlayMusic", {"1"}},
  };
  qmtools::WriteBytes(d / "f.qma",
                      AppletOf(FieldsScript(rows, {"onsampleloop", "onsampleend", "onmusicend", "fillmusicbuffer"}, setup)));
  ExpectFields(rows, d.Run({"-QUIET", d / "f.qma"}, {"SDL_AUDIODRIVER=dummy"}));
}

namespace {

// A port of the loopback interface that nothing listens on (TCP or UDP) at the moment.
int FreePort(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

}  // namespace

// A server, a connection to it that closes at once and one that sends a line (the handler reads
// nothing: unread data would hold a close back), and a UDP object that sends itself a datagram: the new connection's message names the server and the client, the others the
// object they concern.
TEST(E2eMessageFields, NetworkMessagesCarryTheirFields) {
  PlayerDir d;
  const int tcp = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
  ASSERT_GT(tcp, 0);
  ASSERT_GT(udp, 0);
  const std::vector<FieldRow> rows = {
      {"OnConnect", {{"action", "OnConnect"}, {"serverid", "1"}, {"clientid", ""}}},
      {"OnReceiveData", {{"action", "OnReceiveData"}, {"id", ""}}},
      {"OnDisconnect", {{"action", "OnDisconnect"}, {"id", ""}}},
      {"OnReceiveUDPData", {{"action", "OnReceiveUDPData"}, {"id", "3"}}},
  };
  const std::vector<SetupCall> setup = {
      {"CreateServer", {"1", std::to_string(tcp)}},
      {"OpenConnection", {"2", Quoted("127.0.0.1"), std::to_string(tcp)}},
      {"CloseConnection", {"2"}},
      {"OpenConnection", {"4", Quoted("127.0.0.1"), std::to_string(tcp)}},
      {"SendData", {"4", Quoted("hello")}},
      {"CreateUDPObject", {"3", std::to_string(udp)}},
      {"SendUDPData", {"3", Quoted("x"), Quoted("127.0.0.1"), std::to_string(udp)}},
  };
  qmtools::WriteBytes(d / "n.qma", AppletOf(FieldsScript(rows, {"onconnect", "onreceivedata", "ondisconnect", "onreceiveudpdata"}, setup)));
  // A message that never comes fails the test through its results after the run's deadline.
  ExpectFields(rows, d.Run({"-QUIET", d / "n.qma"}, {}, "", d.WhenPrinted("never printed")));
}

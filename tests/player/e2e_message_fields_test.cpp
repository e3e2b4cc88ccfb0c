// The message table a handler gets, read field by field by the names a script uses: every
// message type that runs without a window (timers, sample and music ends, the music buffer
// request, network events, a plug-in's user event) on the real player.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/player/message_fields.h"

using namespace message_fields;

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
  const PlayerResult r = d.Run({"-QUIET", d / "f.qma"}, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ExpectFields(rows, r.out, r.err);
}

// A user event of a plug-in: registered and posted by the plug-in's command, named by the script
// afterwards; the handler's table holds what the plug-in's owner routine filled (the event
// number, 22 for the first user event, and the text it posted as payload) and the event's name
// as its action.
TEST(E2eMessageFields, PluginUserEventCarriesItsOwnersFields) {
  PlayerDir d({"tp.qmp"});
  const std::vector<FieldRow> rows = {
      {"tpevent", {{"action", "tpevent"}, {"number", "22"}, {"payload", "tp payload"}}},
  };
  const std::vector<SetupCall> setup = {
      {"TpEvent", {Quoted("tpevent")}},
      {"InstallEventHandler", {"<tpevent>"}},
  };
  qmtools::WriteBytes(d / "u.qma", AppletOf(FieldsScript(rows, {}, setup)));
  const PlayerResult r = d.Run({"-QUIET", d / "u.qma"}, {}, "", d.WhenPrinted("never printed"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ExpectFields(rows, r.out, r.err);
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
  const PlayerResult r = d.Run({"-QUIET", d / "n.qma"}, {}, "", d.WhenPrinted("never printed"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ExpectFields(rows, r.out, r.err);
}

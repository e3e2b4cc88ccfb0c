// The "network" library: its command handlers, command table and event source. The sockets
// live in socket.cpp, the objects' input and output in connection.cpp, the HTTP and FTP client
// in transfer.cpp.
#include "io/network/lib_network.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <type_traits>
#include <cstring>
#include <string>

#include "io/network/connection.h"
#include "io/network/transfer.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/time.h"
#include "runtime/eventdispatch.h"
#include "runtime/auxlib.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/objdata.h"
#include "runtime/objlist.h"
#include "runtime/vm/vm_api.h"

struct qmNetworkState {
  uint32_t timeoutMs = 10000;  // SetNetworkTimeout; 0: waits without limit
  bool opened = false;         // the socket layer is open
  // NetworkPoll sets this just before it returns an OnConnect message, and NetworkFill reads it
  // back as "serverid". The two calls must therefore run in that order, with no other accept
  // between them.
  qmObjectId acceptedBy{};     // the server of the OnConnect being dispatched
};

namespace {

// These are the kind codes a script passes to GetLocalIP and GetLocalPort, and they are also
// exported as constants. LocalName sends any value other than NETWORKUDP or NETWORKCONNECTION to
// the server branch, so 115 is never compared directly.
enum : int32_t { NETWORKCONNECTION = 99, NETWORKSERVER = 115, NETWORKUDP = 117 };

// Every command reaches the shared timeout and socket flags through this. It is valid from
// InitNetworkLibrary until FreeNetworkLibrary deletes it.
qmNetworkState *State(VmState *L) { return GetPlayerContext(L)->network; }

// Opens the socket layer lazily, on the first command that needs it. The opened flag makes later
// calls free and tells FreeNetworkLibrary whether SocketClose is owed. When SocketOpen fails, the
// flag stays false, so the next command tries again.
uint32_t OpenSockets(VmState *L) {
  qmNetworkState *st = State(L);
  if (!st->opened) {
    if (!SocketOpen()) return ERR_OPENSOCKET;
    st->opened = true;
  }
  return 0;
}

// What a waiting loop of a command needs: the VM for the event pump, and where the running
// command keeps its progress callback and user data.
struct CommandWait {
  VmState *L;
  // These are absolute stack slots of the command's arguments, as 3 and 4 in Transfer.
  // CallProgressCallback pushes copies of them, so those arguments must stay in place while the
  // wait runs.
  int callback;  // stack position; 0: none
  int userData;  // stack position; 0: none
};

// A network wait works on no picture: it runs the event pump, so that the close box ends a wait
// on a peer that never answers as a quit signal does.
uint32_t ServiceCommand(void *ud) { return PollCancel(FrameLoopCancel(static_cast<CommandWait *>(ud)->L)); }

// The transfer's callback: { action, count, total [, userdata] }; True stops the transfer.
uint32_t CallProgressCallback(void *ud, qmConnection *c) {
  // ud is the CommandWait that MakeWait stored in the qmNetWait. It lives on the stack of the
  // command that built the wait.
  auto *w = static_cast<CommandWait *>(ud);
  VmState *L = w->L;
  // Without a callback the transfer simply goes on. OpenConnection, SendData, ReceiveData and
  // IsOnline always build their waits with callback 0.
  if (!w->callback) return 0;
  vm_pushvalue(L, w->callback);
  vm_newtable(L);
  // action is fixed at 0 here. count and total are the connection fields that StartProgress sets
  // and the receive or send loop advances.
  SetFieldNumber(L, "action", 0);
  SetFieldNumber(L, "count", double(c->progressCount));
  SetFieldNumber(L, "total", double(c->progressTotal));
  // userdata is added only when the connection was told to pass it (progressUserData, copied from
  // the request) and the command has a fourth argument. Transfer sets both from the same test.
  if (c->progressUserData && w->userData) {
    vm_pushstring(L, "userdata");
    vm_pushvalue(L, w->userData);
    vm_rawset(L, -3);
  }
  // One argument, one result. An error from the call itself is returned unchanged and ends the
  // transfer with that code.
  if (uint32_t code = CallCommandCallback(L, 1, 1)) return code;
  int t = vm_type(L, -1);
  // A boolean becomes 0 or 1, and a number is taken as it is. So true and 1 stop the transfer,
  // while false, 0 or 2 let it go on. -1 only marks another type, which is rejected after the pop.
  double answer = t == VM_TBOOLEAN ? vm_toboolean(L, -1) : t == VM_TNUMBER ? vm_tonumber(L, -1) : -1;
  vm_pop(L, 1);
  if (t != VM_TBOOLEAN && t != VM_TNUMBER) return ERR_NUMCALLBACK;
  // A quit requested during the callback wins over its answer. A callback that returns false while
  // the window closes still yields ERR_USERABORT.
  if (vm_endrequested(L)) return ERR_USERABORT;
  // kTransferStopped is no failure to the script: TransferFile turns it into 0 and keeps what had
  // arrived.
  return answer == 1 ? kTransferStopped : 0;
}

// The timeout is read when the command starts. A SetNetworkTimeout call made from a progress
// callback does not change a wait that already exists.
qmNetWait MakeWait(VmState *L, CommandWait *cw) {
  return qmNetWait{cw, ServiceCommand, CallProgressCallback, State(L)->timeoutMs};
}

// ---- objects ----

template <typename T>
T *Lookup(VmState *L, uint32_t type, const qmObjectId &id) {
  // Returns null when no object of that type has the id; FreeSameNumber relies on this to do
  // nothing for an unused number.
  return reinterpret_cast<T *>(FindObject(L, type, &id));
}


template <typename T>
void FreeNetObject(VmState *L, T *o) {
  // The record is unlinked from its type's list before being freed, so NetworkPoll, which walks
  // these lists, never reaches a freed record.
  RemoveObject(L, &o->header);
  FreeObjectDataList(L, static_cast<qmObjectData *>(o->header.userData));
  // The socket kind is chosen at compile time: UDP objects own a qmUdpSocket, while connections
  // and servers own a qmTcpSocket.
  if constexpr (std::is_same_v<T, qmUdpObject>) FreeUdpSocket(o->socket);
  else FreeTcpSocket(o->socket);
  MemFree(o);
}

// A numbered object that is about to be replaced goes first.
template <typename T>
void FreeSameNumber(VmState *L, uint32_t type, const qmObjectId &id) {
  // Only numbered ids (handle 0) can clash with a live object. Opening connection 1 twice closes
  // the first connection before the second one connects.
  if (id.handle) return;
  if (T *old = Lookup<T>(L, type, id)) FreeNetObject(L, old);
}

template <typename T>
uint32_t AddNetObject(VmState *L, uint32_t type, qmObjectId *id, T **out) {
  auto *o = static_cast<T *>(MemAlloc(sizeof(T), 1));
  if (!o) return ERR_MEM;
  SetObjectHeader(&o->header, type, id);
  // When the object list refuses the record, only the record is freed. Whatever socket the caller
  // holds stays the caller's to free, which each caller does on a nonzero code.
  if (uint32_t code = AddObject(L, &o->header)) {
    MemFree(o);
    return code;
  }
  *out = o;
  return 0;
}

uint32_t AddConnection(VmState *L, qmObjectId *id, qmTcpSocket *s, qmConnection **out) {
  // This takes ownership of s on every path, and frees it here on failure. NetworkPoll can
  // therefore just move on to the next server.
  if (uint32_t code = AddNetObject(L, QMTYPE_CLIENT, id, out)) {
    FreeTcpSocket(s);
    return code;
  }
  (*out)->socket = s;
  return 0;
}

// A port argument within 1..65535 (or from 0 with zeroOk); ERR_WRONGUSAGE outside.
uint32_t PortArg(VmState *L, int i, double def, bool zeroOk, uint16_t *out) {
  // A missing or nil argument takes def. With def 0 and zeroOk false, leaving out the port fails,
  // so connections and UDP sends must give one. Servers and UDP objects may omit it to mean port
  // 0.
  double d = vm_gettop(L) < i || vm_isnoneornil(L, i) ? def : vm_checknumber(L, i);
  // The test is written negated so that NaN also fails. Fractions pass and are truncated by the
  // cast: 80.9 becomes port 80.
  if (!(d >= (zeroOk ? 0 : 1) && d <= 65535)) return ERR_WRONGUSAGE;
  *out = uint16_t(d);
  return 0;
}

// Numbered objects return nothing. An object created with a handle id returns its record pointer
// as light userdata.
uint32_t PushHandle(VmState *L, const qmObjectId &id, void *record) {
  if (!id.handle) return 0;
  vm_pushlightuserdata(L, record);
  return 1;
}

// Wraps a socket status as ERR_SOCKET, with the socket layer's text as the message argument.
uint32_t SocketTextError(int status) {
  SetErrorArgument(SocketError(status));
  return ERR_SOCKET;
}

// ---- commands ----

uint32_t NetOpenConnection(VmState *L) {
  CheckArgCount(L, 3, 3);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  const char *host = vm_checkstring(L, 2, nullptr);
  uint16_t port;
  if (uint32_t code = PortArg(L, 3, 0, false, &port)) return code;
  if (uint32_t code = OpenSockets(L)) return code;
  // Every argument has been checked and the sockets opened before this point. A call with a bad
  // port or host type leaves the existing connection with this number untouched.
  FreeSameNumber<qmConnection>(L, QMTYPE_CLIENT, id);
  // There is no callback: the wait only pumps events. The timeout reaches ConnectTcpSocket both
  // inside the wait and as its own argument.
  CommandWait cw{L, 0, 0};
  qmNetWait w = MakeWait(L, &cw);
  qmTcpSocket *s;
  if (uint32_t code = ConnectTcpSocket(host, port, State(L)->timeoutMs, &w, &s)) return code;
  qmConnection *c;
  if (uint32_t code = AddConnection(L, &id, s, &c)) return code;
  return PushHandle(L, id, c);
}

uint32_t NetCloseConnection(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmConnection *c;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_CLIENT, ERR_FINDCLIENT, &c)) return code;
  FreeNetObject(L, c);
  return 0;
}

uint32_t NetCreateServer(VmState *L) {
  // The arguments are id, then port (default 0), then address (default "*"), then backlog (default
  // 32).
  CheckArgCount(L, 1, 4);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  uint16_t port;
  if (uint32_t code = PortArg(L, 2, 0, true, &port)) return code;
  const char *address = vm_optlstring(L, 3, "*", nullptr);
  int32_t backlog = vm_optint32(L, 4, 32);
  if (uint32_t code = OpenSockets(L)) return code;
  FreeSameNumber<qmServer>(L, QMTYPE_SERVER, id);
  qmTcpSocket *s;
  if (uint32_t code = CreateTcpSocket(&s)) return code;
  int on = 1;
  // SO_REUSEADDR must be set before the bind to count. It lets a server be created again on a port
  // whose earlier sockets are still winding down.
  uint32_t code = setsockopt(s->handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ? uint32_t(ERR_SOCKOPT) : 0;
  if (!code) code = BindAddress(s->handle, address, port);
  if (!code)
    if (int st = SocketListen(s->handle, backlog)) code = SocketTextError(st);
  if (code) {
    FreeTcpSocket(s);
    return code;
  }
  s->timeout = {0.0, 0.0, 0.0};
  qmServer *server;
  if ((code = AddNetObject(L, QMTYPE_SERVER, &id, &server))) {
    FreeTcpSocket(s);
    return code;
  }
  server->socket = s;
  return PushHandle(L, id, server);
}

uint32_t NetCloseServer(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmServer *server;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_SERVER, ERR_FINDSERVER, &server)) return code;
  FreeNetObject(L, server);
  return 0;
}

uint32_t NetSendData(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmConnection *c;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_CLIENT, ERR_FINDCLIENT, &c)) return code;
  size_t len;
  const char *data = vm_checkstring(L, 2, &len);
  CommandWait cw{L, 0, 0};
  qmNetWait w = MakeWait(L, &cw);
  size_t sent;
  int st;
  // The status st is not passed on. The script learns only how many bytes went out, which is less
  // than the string's length when sending stopped early.
  if (uint32_t code = SendWithProgress(&w, c, data, len, &sent, &st)) return code;
  vm_pushnumber(L, double(sent));
  return 1;
}

uint32_t NetReceiveData(VmState *L) {
  CheckArgCount(L, 2, 3);
  qmConnection *c;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_CLIENT, ERR_FINDCLIENT, &c)) return code;
  int32_t mode = vm_checkint32(L, 2);
  uint64_t count = 0;
  int waitFlag = 1;
  // RECEIVEALL takes an optional wait flag that defaults to true. RECEIVEBYTES needs a count, and
  // RECEIVELINE takes no third argument.
  if (mode == RECEIVEALL) {
    waitFlag = vm_optflag(L, 3, true);
  } else if (mode == RECEIVEBYTES) {
    double d = vm_checknumber(L, 3);
    // The count must lie within 1..VM_MAXSTRLEN, and fractions are truncated: 10.7 asks for 10
    // bytes.
    if (!(d >= 1 && d <= double(VM_MAXSTRLEN))) return ERR_WRONGUSAGE;
    count = uint64_t(d);
  } else if (mode != RECEIVELINE) {
    return ERR_WRONGUSAGE;
  }
  qmByteBuffer data;
  qmNetSink sink{&data, nullptr, nullptr};
  CommandWait cw{L, 0, 0};
  qmNetWait w = MakeWait(L, &cw);
  uint64_t got;
  int st;
  // VM_MAXSTRLEN bounds what any mode may gather into the one result string.
  uint32_t code = ReceiveWithProgress(&w, c, mode, count, waitFlag, &sink, VM_MAXSTRLEN, &got, &st);
  // OwnConnection sets this flag to 1 to keep events off its connections. Clearing it after every
  // receive, successful or not, lets OnReceiveData fire again for this connection.
  c->dataEvent = 0;
  if (code) return code;
  // A line of which nothing came is no line: an empty one is an answer the peer never gave.
  if (mode == RECEIVELINE && got == 0 && st == SOCK_TIMEOUT) return ERR_RECVTIMEOUT;
  // An empty buffer may never have allocated, so a null data pointer becomes "".
  vm_pushlstring(L, data.data ? reinterpret_cast<const char *>(data.data) : "", data.length);
  vm_pushnumber(L, double(data.length));
  // The third result is 1 for RECEIVEBYTES and RECEIVELINE. For RECEIVEALL it is 1 only when the
  // receive ended with status 0, and 0 after a close, timeout or other status.
  vm_pushnumber(L, mode != RECEIVEALL || st == 0 ? 1 : 0);
  return 3;
}

// Serves both the peer and the local end, for IPv4 only: sockaddr_in is all the buffer holds.
uint32_t PushAddressAndPort(VmState *L, int handle, bool peer, bool wantPort, uint32_t failure) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = peer ? getpeername(handle, reinterpret_cast<sockaddr *>(&sa), &len)
                : getsockname(handle, reinterpret_cast<sockaddr *>(&sa), &len);
  if (rc != 0) return failure;
  // ntohs turns the port from network order: bytes 0x1F 0x90 give 8080.
  if (wantPort) vm_pushnumber(L, ntohs(sa.sin_port));
  else vm_pushstring(L, FormatDottedAddress(sa.sin_addr).c_str());
  return 1;
}

uint32_t NetGetConnectionIP(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmConnection *c;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_CLIENT, ERR_FINDCLIENT, &c)) return code;
  return PushAddressAndPort(L, c->socket->handle, true, false, ERR_PEERNAME);
}

uint32_t NetGetConnectionPort(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmConnection *c;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_CLIENT, ERR_FINDCLIENT, &c)) return code;
  return PushAddressAndPort(L, c->socket->handle, true, true, ERR_PEERNAME);
}

uint32_t NetGetHostName(VmState *L) {
  CheckArgCount(L, 0, 0);
  char name[256];
  if (gethostname(name, sizeof name) != 0) return ERR_HOSTNAME;
  // gethostname need not terminate a name it truncates, so the last byte is forced to 0.
  name[sizeof name - 1] = 0;
  vm_pushstring(L, name);
  return 1;
}

// { name, alias = {...}, ip = {...} }, lists from 1.
void PushHostTable(VmState *L, const qmHostEntry &e) {
  vm_newtable(L);
  SetFieldString(L, "name", e.name.c_str());
  vm_pushstring(L, "alias");
  vm_newtable(L);
  for (size_t i = 0; i < e.aliases.size(); i++) {
    vm_pushstring(L, e.aliases[i].c_str());
    vm_rawseti(L, -2, int(i + 1));
  }
  // Stack here: host table, "alias", alias list. -3 is the host table that receives the pair.
  vm_rawset(L, -3);
  vm_pushstring(L, "ip");
  vm_newtable(L);
  for (size_t i = 0; i < e.addresses.size(); i++) {
    vm_pushstring(L, FormatDottedAddress(e.addresses[i]).c_str());
    vm_rawseti(L, -2, int(i + 1));
  }
  vm_rawset(L, -3);
}

uint32_t HostLookup(VmState *L, bool byAddress) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  if (uint32_t code = OpenSockets(L)) return code;
  qmHostEntry e;
  in_addr a;
  // ToHostName does a reverse lookup only when the text parses as a dotted address. Otherwise it
  // falls back to a forward lookup and returns that entry's name.
  int st = byAddress && ParseDottedAddress(name, &a) ? SocketGetHostByAddr(&a, &e) : SocketGetHostByName(name, &e);
  if (st) {
    SetErrorArgument(SocketHostError(st));
    return ERR_SOCKET;
  }
  // The first result is the canonical name for ToHostName and the first address, dotted, for ToIP.
  // The second is the full table.
  if (byAddress) vm_pushstring(L, e.name.c_str());
  else vm_pushstring(L, FormatDottedAddress(e.addresses[0]).c_str());
  PushHostTable(L, e);
  return 2;
}

uint32_t NetToIP(VmState *L) { return HostLookup(L, false); }
uint32_t NetToHostName(VmState *L) { return HostLookup(L, true); }

// The options of DownloadFile and UploadFile (table at position 2).
uint32_t ReadTransferOptions(VmState *L, bool upload, qmTransferRequest *req, bool *silent) {
  *silent = false;
  // Without a table a download uses the request's defaults. An upload fails, because it needs data
  // or a file.
  if (vm_isnoneornil(L, 2)) return upload ? uint32_t(ERR_WRONGUSAGE) : 0;
  vm_checktable(L, 2);
  int32_t mode;
  if (GetFieldInt(L, 2, "transfermode", &mode, nullptr)) {
    if (mode != FTPASCII && mode != FTPBINARY) return ERR_WRONGUSAGE;
    req->transferMode = mode;
  }
  const char *text;
  size_t len;
  // "file" serves both ways: it is a download's destination or an upload's source. For an upload,
  // Transfer opens it into inFile and then clears outFile.
  if (GetFieldBytes(L, 2, "file", &text, &len, nullptr)) req->outFile.assign(text, len);
  if (GetFieldBytes(L, 2, "proxy", &text, &len, nullptr)) req->proxy.assign(text, len);
  GetFieldFlag(L, 2, "silentfail", silent, nullptr);
  if (upload) {
    bool hasData = GetFieldBytes(L, 2, "data", &text, &len, nullptr);
    if (hasData) req->inData.assign(text, len);
    bool hasFile = !req->outFile.empty();
    // Exactly one of data and file is needed, and data must not be empty. Both, neither, or data
    // "" are all ERR_WRONGUSAGE.
    return hasData == hasFile || (hasData && len == 0) ? uint32_t(ERR_WRONGUSAGE) : 0;
  }
  GetFieldFlag(L, 2, "fail404", &req->fail404, nullptr);
  GetFieldFlag(L, 2, "redirect", &req->redirect, nullptr);
  if (GetFieldBytes(L, 2, "post", &text, &len, nullptr)) {
    // An empty "post" is refused rather than sending a POST with Content-Length 0.
    if (len == 0) return ERR_WRONGUSAGE;
    req->post = true;
    req->postData.assign(text, len);
  }
  if (GetFieldBytes(L, 2, "posttype", &text, &len, nullptr)) req->postType.assign(text, len);
  if (GetFieldBytes(L, 2, "useragent", &text, &len, nullptr)) req->userAgent.assign(text, len);
  return 0;
}

// A download to memory is received straight into the script string it becomes.
uint8_t *ResizeOpenString(void *ud, uint8_t *data, size_t, size_t capacity) {
  auto *L = static_cast<VmState *>(ud);
  // The first call opens a string of the given capacity, and later calls grow the same one. The
  // received bytes become the result without a copy.
  char *bytes = data ? vm_resizeopenstring(L, reinterpret_cast<char *>(data), capacity) : vm_openstring(L, capacity);
  return reinterpret_cast<uint8_t *>(bytes);
}

void ReleaseOpenString(void *ud, uint8_t *data) { vm_freeopenstring(static_cast<VmState *>(ud), reinterpret_cast<char *>(data)); }

uint32_t Transfer(VmState *L, bool upload) {
  // Downloads take 1 to 4 arguments. Uploads need at least 2, since their options table is
  // required.
  CheckArgCount(L, upload ? 2 : 1, 4);
  qmTransferRequest req;
  req.upload = upload;
  size_t urlLength;
  const char *url = vm_checkstring(L, 1, &urlLength);
  req.url.assign(url, urlLength);
  bool silent;
  if (uint32_t code = ReadTransferOptions(L, upload, &req, &silent)) return code;
  CommandWait cw{L, 0, 0};
  // Position 3 must be a function unless it is nil.
  if (vm_gettop(L) >= 3 && vm_type(L, 3) != VM_TNIL) {
    vm_checkfunction(L, 3);
    cw.callback = 3;
    req.progress = true;
  }
  // Any fourth argument counts, nil included.
  if (vm_gettop(L) >= 4) {
    cw.userData = 4;
    req.progressUserData = true;
  }
  // Options, callback and arguments are all checked before the socket layer is opened.
  if (uint32_t code = OpenSockets(L)) return code;
  if (upload && !req.outFile.empty()) {
    req.inFile = FileOpen(req.outFile.c_str(), FILE_MODE_READ);
    if (!req.inFile) {
      SetErrorArgument(req.outFile.c_str());
      return ERR_READFILE;
    }
    // The file is left at its start for the upload. inSize is the total reported to the callback,
    // and the FTP upload's sent bytes are checked against it.
    FileSeek(req.inFile, 0, FILE_SEEK_END);
    req.inSize = FileSeek(req.inFile, 0, FILE_SEEK_START);
    req.outFile.clear();
  }
  qmNetWait w = MakeWait(L, &cw);
  // inString lives in this frame, and result.data points to it only while TransferFile runs.
  const qmByteStorage inString{L, ResizeOpenString, ReleaseOpenString};
  qmTransferResult result;
  result.data.storage = &inString;
  uint32_t code = TransferFile(&w, req, &result);
  // The upload's source file is closed whatever the outcome.
  if (req.inFile) FileClose(req.inFile);
  if (code) {
    // silentfail turns a failure into two results, the message and -1. A user abort always raises,
    // so a quit is never swallowed.
    if (!silent || code == ERR_USERABORT) return code;
    char message[1024];
    vm_pushstring(L, FormatErrorMessage(code, message, sizeof message));
    vm_pushnumber(L, -1);
    return 2;
  }
  // Uploads return nothing on success.
  if (upload) return 0;
  size_t length = result.data.length;
  if (result.data.data) vm_pushopenstring(L, reinterpret_cast<char *>(result.data.Release()), length);
  else vm_pushlstring(L, "", 0);
  // count is the number of body bytes Exactly or ToClose counted. Chunk line ends, read with
  // discard, are left out.
  vm_pushnumber(L, double(result.count));
  return 2;
}

uint32_t NetDownloadFile(VmState *L) { return Transfer(L, false); }
uint32_t NetUploadFile(VmState *L) { return Transfer(L, true); }

uint32_t NetSetNetworkTimeout(VmState *L) {
  CheckArgCount(L, 1, 1);
  double ms = vm_checknumber(L, 1);
  // The range keeps the cast within uint32_t, and NaN fails. Fractions are truncated: 1500.7
  // becomes 1500 ms.
  if (!(ms >= 0 && ms <= 4294967295.0)) return ERR_WRONGUSAGE;
  State(L)->timeoutMs = uint32_t(ms);
  return 0;
}

uint32_t LocalName(VmState *L, bool wantPort) {
  CheckArgCount(L, 1, 2);
  int32_t type = vm_optint32(L, 2, NETWORKCONNECTION);
  int handle;
  if (type == NETWORKUDP) {
    qmUdpObject *u;
    if (uint32_t code = GetObjectArg(L, 1, QMTYPE_UDPOBJECT, ERR_FINDUDPOBJECT, &u)) return code;
    handle = u->socket->handle;
  } else if (type == NETWORKCONNECTION) {
    qmConnection *c;
    if (uint32_t code = GetObjectArg(L, 1, QMTYPE_CLIENT, ERR_FINDCLIENT, &c)) return code;
    handle = c->socket->handle;
  } else {
    qmServer *server;
    if (uint32_t code = GetObjectArg(L, 1, QMTYPE_SERVER, ERR_FINDSERVER, &server)) return code;
    handle = server->socket->handle;
  }
  // The local name comes from getsockname, so a server bound to "*" may report 0.0.0.0.
  return PushAddressAndPort(L, handle, false, wantPort, ERR_SOCKNAME);
}

uint32_t NetGetLocalIP(VmState *L) { return LocalName(L, false); }
uint32_t NetGetLocalPort(VmState *L) { return LocalName(L, true); }

uint32_t NetCreateUDPObject(VmState *L) {
  CheckArgCount(L, 1, 3);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  uint16_t port;
  if (uint32_t code = PortArg(L, 2, 0, true, &port)) return code;
  // The address defaults to "*", as for servers. Port 0 is accepted.
  const char *address = vm_optlstring(L, 3, "*", nullptr);
  if (uint32_t code = OpenSockets(L)) return code;
  FreeSameNumber<qmUdpObject>(L, QMTYPE_UDPOBJECT, id);
  qmUdpSocket *s;
  if (uint32_t code = CreateUdpSocket(&s)) return code;
  qmUdpObject *u = nullptr;
  // When either the bind or AddNetObject fails, the socket is freed here and u is never used.
  uint32_t code = BindAddress(s->handle, address, port);
  if (!code) code = AddNetObject(L, QMTYPE_UDPOBJECT, &id, &u);
  if (code) {
    FreeUdpSocket(s);
    return code;
  }
  u->socket = s;
  return PushHandle(L, id, u);
}

uint32_t NetCloseUDPObject(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmUdpObject *u;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_UDPOBJECT, ERR_FINDUDPOBJECT, &u)) return code;
  FreeNetObject(L, u);
  return 0;
}

uint32_t UdpFailure(int st) {
  // SOCK_CLOSED gets a fixed text on UDP, since there is no connection to report as closed.
  SetErrorArgument(st == SOCK_CLOSED ? "connection refused" : SocketError(st));
  return ERR_SOCKET;
}

uint32_t NetSendUDPData(VmState *L) {
  CheckArgCount(L, 4, 4);
  qmUdpObject *u;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_UDPOBJECT, ERR_FINDUDPOBJECT, &u)) return code;
  size_t len;
  const char *data = vm_checkstring(L, 2, &len);
  const char *address = vm_checkstring(L, 3, nullptr);
  uint16_t port;
  if (uint32_t code = PortArg(L, 4, 0, false, &port)) return code;
  // An empty datagram is refused, and only after the port has been checked.
  if (len == 0) return ERR_WRONGUSAGE;
  sockaddr_in sa{};
  // Only a dotted address is accepted; no name lookup happens here.
  if (!ParseDottedAddress(address, &sa.sin_addr)) return ERR_BADIP;
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Restarting the timer before each send makes the socket layer measure the limit from this call.
  u->socket->timeout.start = GetTimeSeconds();
  size_t sent;
  if (int st = SocketSendTo(u->socket->handle, data, len, &sent, reinterpret_cast<sockaddr *>(&sa), sizeof sa,
                            &u->socket->timeout))
    return UdpFailure(st);
  vm_pushnumber(L, double(sent));
  return 1;
}

uint32_t NetReceiveUDPData(VmState *L) {
  CheckArgCount(L, 1, 2);
  qmUdpObject *u;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_UDPOBJECT, ERR_FINDUDPOBJECT, &u)) return code;
  double max = vm_optnumber(L, 2, double(kNetBufferSize));
  // The default and any larger value read kNetBufferSize bytes into the socket's own buffer. A
  // fraction is truncated: 10.5 reads up to 10.
  size_t want = max >= 1 && max < double(kNetBufferSize) ? size_t(max) : kNetBufferSize;
  if (!(max >= 1)) return ERR_WRONGUSAGE;
  u->socket->timeout.start = GetTimeSeconds();
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  size_t got;
  int st = SocketRecvFrom(u->socket->handle, u->socket->data, want, &got, reinterpret_cast<sockaddr *>(&from),
                          &fromLength, &u->socket->timeout);
  // Clearing the flag after every receive lets OnReceiveUDPData fire again for this object.
  u->dataEvent = 0;
  // A timeout is no error: it returns "", "" and 0, telling the script nothing came.
  if (st == SOCK_TIMEOUT) {
    vm_pushstring(L, "");
    vm_pushstring(L, "");
    vm_pushnumber(L, 0);
    return 3;
  }
  if (st) return UdpFailure(st);
  vm_pushlstring(L, reinterpret_cast<const char *>(u->socket->data), got);
  vm_pushstring(L, FormatDottedAddress(from.sin_addr).c_str());
  vm_pushnumber(L, ntohs(from.sin_port));
  return 3;
}

// The host that IsOnline tries: QM_ONLINE_HOST ("host" or "host:port") when set, so that tests
// can point it at a loopback listener.
uint32_t NetIsOnline(VmState *L) {
  CheckArgCount(L, 0, 0);
  std::string host = "www.example.com";
  uint16_t port = 80;
  if (const char *env = std::getenv("QM_ONLINE_HOST"); env && *env) {
    host = env;
    // The text splits at the last colon: "localhost:8080" gives host "localhost" and port 8080.
    // Without a colon the port stays 80.
    if (size_t colon = host.rfind(':'); colon != std::string::npos) {
      port = uint16_t(std::atoi(host.c_str() + colon + 1));
      host.resize(colon);
    }
  }
  bool online = false;
  // Failing to open the sockets or to connect just means offline. Only a quit during the wait
  // raises ERR_USERABORT.
  if (OpenSockets(L) == 0) {
    CommandWait cw{L, 0, 0};
    qmNetWait w = MakeWait(L, &cw);
    qmTcpSocket *s;
    if (ConnectTcpSocket(host.c_str(), port, State(L)->timeoutMs, &w, &s) == 0) {
      // The connection only proves the host is reachable and is closed at once.
      FreeTcpSocket(s);
      online = true;
    } else if (vm_endrequested(L)) {
      return ERR_USERABORT;
    }
  }
  vm_pushnumber(L, online ? 1 : 0);
  return 1;
}

// ---- the event source: UDP data, new connections, received data, disconnections ----

int SetNetworkMessage(qmEventMessage *msg, const qmHandlerSlot &slot, uint32_t type, const char *action,
                      const qmObjectHeader *h) {
  msg->type = type;
  SetMessageAction(msg, action);
  msg->function = slot.function;
  msg->userData = slot.userData;
  // The id is copied into the message, and objectId points at that copy rather than into the
  // object's record.
  msg->id = qmObjectId{h->id, h->handle};
  msg->objectId = &msg->id;
  // Each poll yields at most one message; the dispatcher calls again for the next one.
  return EVPOLL_ONCE;
}

int NetworkPoll(VmState *L, qmEventState *st, qmEventMessage *msg) {
  const qmHandlerSlot *slots = st->objectSlots;
  // Kinds are checked in this order, and only those with a handler set. A pending datagram is
  // reported before a new connection, received TCP data or a disconnection.
  if (slots[OBJH_ONRECEIVEUDPDATA].function != kNoHandler)
    for (qmObjectHeader *h = FirstObject(L, QMTYPE_UDPOBJECT); h; h = h->next)
      if (CheckUdpData(reinterpret_cast<qmUdpObject *>(h)))
        return SetNetworkMessage(msg, slots[OBJH_ONRECEIVEUDPDATA], MSG_NETWORK, "OnReceiveUDPData", h);
  if (slots[OBJH_ONCONNECT].function != kNoHandler)
    for (qmObjectHeader *h = FirstObject(L, QMTYPE_SERVER); h; h = h->next) {
      qmTcpSocket *s;
      // Waiting connections are taken from a server only while an OnConnect handler is set.
      if (!CheckServerAccept(reinterpret_cast<qmServer *>(h), &s)) continue;
      // The accepted connection is made with a handle id, not a number, so it never replaces a
      // numbered connection.
      qmObjectId id{0, 1};
      qmConnection *c;
      // On failure AddConnection has already freed the accepted socket, and the loop goes on to
      // the next server.
      if (AddConnection(L, &id, s, &c) != 0) continue;
      State(L)->acceptedBy = qmObjectId{h->id, h->handle};
      return SetNetworkMessage(msg, slots[OBJH_ONCONNECT], MSG_CONNECT, "OnConnect", &c->header);
    }
  if (slots[OBJH_ONRECEIVEDATA].function != kNoHandler)
    for (qmObjectHeader *h = FirstObject(L, QMTYPE_CLIENT); h; h = h->next)
      if (CheckConnectionData(reinterpret_cast<qmConnection *>(h)))
        return SetNetworkMessage(msg, slots[OBJH_ONRECEIVEDATA], MSG_NETWORK, "OnReceiveData", h);
  if (slots[OBJH_ONDISCONNECT].function != kNoHandler)
    for (qmObjectHeader *h = FirstObject(L, QMTYPE_CLIENT); h; h = h->next)
      if (CheckConnectionClosed(reinterpret_cast<qmConnection *>(h)))
        return SetNetworkMessage(msg, slots[OBJH_ONDISCONNECT], MSG_NETWORK, "OnDisconnect", h);
  return EVPOLL_NONE;
}

void NetworkFill(VmState *L, qmEventMessage *msg) {
  FillAction(L, msg);
  // OnConnect gets both the listening server's id and the new connection's id. Every other message
  // gets the one object's id through FillId.
  if (msg->type == MSG_CONNECT) {
    SetFieldObjectId(L, "serverid", &State(L)->acceptedBy);
    SetFieldObjectId(L, "clientid", &msg->id);
  } else {
    FillId(L, msg, msg->id);
  }
}

const qmEventSource kNetworkSource = {"network", EVRANK_NETWORK, nullptr, NetworkPoll, NetworkFill, nullptr};

// The table ends at the null entry.
const qmCommandEntry kNetworkCommands[] = {
    {"OpenConnection", NetOpenConnection},
    {"CloseConnection", NetCloseConnection},
    {"CreateServer", NetCreateServer},
    {"CloseServer", NetCloseServer},
    {"SendData", NetSendData},
    {"ReceiveData", NetReceiveData},
    {"GetConnectionIP", NetGetConnectionIP},
    {"GetConnectionPort", NetGetConnectionPort},
    {"GetHostName", NetGetHostName},
    {"ToIP", NetToIP},
    {"ToHostName", NetToHostName},
    {"DownloadFile", NetDownloadFile},
    {"UploadFile", NetUploadFile},
    {"SetNetworkTimeout", NetSetNetworkTimeout},
    {"GetLocalIP", NetGetLocalIP},
    {"GetLocalPort", NetGetLocalPort},
    {"CreateUDPObject", NetCreateUDPObject},
    {"CloseUDPObject", NetCloseUDPObject},
    {"SendUDPData", NetSendUDPData},
    {"ReceiveUDPData", NetReceiveUDPData},
    {"IsOnline", NetIsOnline},
    {nullptr, nullptr},
};

const qmConstantEntry kNetworkConstants[] = {
    {"RECEIVEALL", nullptr, RECEIVEALL},
    {"RECEIVEBYTES", nullptr, RECEIVEBYTES},
    {"RECEIVELINE", nullptr, RECEIVELINE},
    {"FTPASCII", nullptr, FTPASCII},
    {"FTPBINARY", nullptr, FTPBINARY},
    {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0},
    {"NETWORKCONNECTION", nullptr, NETWORKCONNECTION},
    {"NETWORKSERVER", nullptr, NETWORKSERVER},
    {"NETWORKUDP", nullptr, NETWORKUDP},
    {nullptr, nullptr, 0},
};

// Without a player context nothing is set up, yet success is returned. Without event state the
// commands work, but no network events are polled.
uint32_t InitNetworkLibrary(VmState *L) {
  qmPlayerContext *ctx = GetPlayerContext(L);
  if (!ctx) return 0;
  // nothrow new lets running out of memory come back as ERR_MEM instead of an exception.
  ctx->network = new (std::nothrow) qmNetworkState;
  if (!ctx->network) return ERR_MEM;
  return GetEventState(L) ? RegisterEventSource(L, &kNetworkSource) : 0;
}

void FreeNetworkLibrary(VmState *L) {
  if (!L) return;
  qmPlayerContext *ctx = GetPlayerContext(L);
  // A second call finds network null and returns.
  if (!ctx || !ctx->network) return;
  while (qmObjectHeader *h = FirstObject(L, QMTYPE_CLIENT)) FreeNetObject(L, reinterpret_cast<qmConnection *>(h));
  while (qmObjectHeader *h = FirstObject(L, QMTYPE_SERVER)) FreeNetObject(L, reinterpret_cast<qmServer *>(h));
  while (qmObjectHeader *h = FirstObject(L, QMTYPE_UDPOBJECT)) FreeNetObject(L, reinterpret_cast<qmUdpObject *>(h));
  // Objects are freed first, so their sockets close before the socket layer does. SocketClose runs
  // only if OpenSockets ever succeeded.
  if (ctx->network->opened) SocketClose();
  delete ctx->network;
  ctx->network = nullptr;
}

}  // namespace

const qmLibrary kNetworkLibrary = {"network", kNetworkCommands, kNetworkConstants, InitNetworkLibrary,
                                   FreeNetworkLibrary, FREERANK_NETWORK};

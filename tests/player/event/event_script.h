// The scripts of the tests that drive the real player's window under X: the calls of a script,
// the loops in which it waits for a sign, and the event handlers that print what their messages
// hold, written by each test as a table and assembled here, in one way.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/player/e2e_util.h"

namespace event_script {

// One value a handler prints: a field of its message (with an index, that entry of the table the
// field holds), a text, or what IsKeyDown says of a key.
struct Item {
  enum Kind { kField, kText, kKeyDown } kind;
  std::string name;
  int index = -1;
  bool operator==(const Item &) const = default;
};
inline Item Field(const std::string &name, int index = -1) { return {Item::kField, name, index}; }
inline Item Text(const std::string &text) { return {Item::kText, text}; }
inline Item KeyDown(const std::string &key) { return {Item::kKeyDown, key}; }

// A function of the script that handles an event: a DebugPrint of each line of items, then
// each command of calls without arguments, DisableButton(disables) and EnableButton(enables) when
// they name a button, EscapeQuit(1) when the message's key is quitKey, and End() when it ends the
// script. One with nothing to do only returns.
struct Handler {
  std::vector<std::vector<Item>> prints = {};
  std::vector<std::string> calls = {};
  int disables = 0;
  int enables = 0;
  std::string quitKey = {};
  bool ends = false;
  bool operator==(const Handler &) const = default;
};
// A handler that prints one line.
inline Handler Prints(std::vector<Item> items) { return {{std::move(items)}}; }

// An argument of a call: a number, a text, or a table whose fields hold numbers, texts and
// handlers.
struct Value {
  std::string k;  // the constant as the assembler writes it
  std::optional<Handler> handler;
  bool table = false;
  std::vector<std::pair<std::string, Value>> fields;
  Value(double v) {  // NOLINT: calls read as plain numbers
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    k = buf;
  }
  Value(int v) : Value(double(v)) {}                                // NOLINT
  Value(const char *text) : k("\"" + std::string(text) + "\"") {}  // NOLINT
  Value(const Handler &h) : handler(h) {}                           // NOLINT
  static Value Table(std::vector<std::pair<std::string, Value>> fields) {
    Value t(0.0);
    t.table = true;
    t.fields = std::move(fields);
    return t;
  }
};

// A line of the script: name(args...) on a line of its own (with printed, DebugPrint(name(args...)));
// or one of the loops below, its arguments in args.
struct Call {
  std::string name;
  std::vector<Value> args;
  bool printed = false;
  enum Loop { kNoLoop, kUntilKeyDown, kCountWhileTimer, kPollWhileTimer } loop = kNoLoop;
};
// if IsKeyDown(key) <> 1 then goto back: the script waits, without events, for a key held.
inline Call UntilKeyDown(const char *key) { return {"", {key}, false, Call::kUntilKeyDown}; }
// n = 0; while GetTimer(1) < ms do n = n + 1 end: a loop that never waits, whose only edge is the
// jump back taken by its test, as a compiled while loop has it.
inline Call CountWhileTimerBelow(double ms) { return {"", {ms}, false, Call::kCountWhileTimer}; }
// while GetTimer(1) < ms do CheckEvent(); if IsKeyDown(key) + IsLeftMouse() == 2 then
// DebugPrint("held") break end end: polls events until the key and the left button are held.
inline Call PollWhileTimerBelow(double ms, const char *key) { return {"", {ms, key}, false, Call::kPollWhileTimer}; }

// InstallEventHandler({slot = handler, ...}).
inline Value On(std::vector<std::pair<std::string, Value>> fields) { return Value::Table(std::move(fields)); }
inline Call Install(std::vector<std::pair<std::string, Value>> slots) { return {"InstallEventHandler", {On(std::move(slots))}}; }
inline const Call kReady{"DebugPrint", {"ready"}};

// The assembled script: the lines at source lines 1, 2, ...; then, when it waits, WaitEvent()
// for ever; then the routines (labels jump there), each its calls and Return, the index of its
// first instruction put in starts. Each different handler becomes one function of the script.
inline std::string EventScript(const std::vector<Call> &calls, bool waits = true,
                               const std::vector<std::vector<Call>> &routines = {},
                               std::vector<uint32_t> *starts = nullptr) {
  AsmConstants k;
  auto text = [](const std::string &t) { return "\"" + t + "\""; };
  std::vector<Handler> handlers;
  auto proto = [&](const Handler &h) {
    size_t i = 0;
    while (i < handlers.size() && !(handlers[i] == h)) i++;
    if (i == handlers.size()) handlers.push_back(h);
    return " p" + std::to_string(i);
  };
  std::string code, label;  // label: the one the next instruction carries
  uint32_t count = 0, line = 0;  // instructions and source lines so far
  int loops = 0;
  auto emit = [&](const std::string &ins) {
    code += (label.empty() ? std::string("      ") : label + ": ") + ins + "\n";
    label.clear();
    count++;
  };
  // A label on the next instruction; one that is still waiting for its instruction gets a jump
  // to the next one, so that both name the same place.
  auto mark = [&](const std::string &name) {
    if (!label.empty()) emit("JMP " + name);
    label = name;
  };
  auto lineOf = [&] { return " @" + std::to_string(++line); };
  auto loop = [&](const Call &c) {
    const std::string n = std::to_string(++loops), timer = k(Value(1).k);
    switch (c.loop) {
    case Call::kUntilKeyDown:
      mark("held" + n);
      emit("GETGLOBAL 0" + k(text("iskeydown")) + lineOf());
      emit("LOADK 1" + k(c.args[0].k));
      emit("CALL 0 2 2");
      emit("EQ 0 0" + k(Value(1).k));
      emit("JMP held" + n);
      break;
    case Call::kCountWhileTimer:
      emit("LOADK 0" + k(Value(0).k) + lineOf());
      emit("JMP test" + n);
      mark("body" + n);
      emit("ADD 0 0" + k(Value(1).k) + lineOf());
      mark("test" + n);
      emit("GETGLOBAL 1" + k(text("gettimer")));
      emit("LOADK 2" + timer);
      emit("CALL 1 2 2");
      emit("LT 1 1" + k(c.args[0].k));
      emit("JMP body" + n);
      break;
    case Call::kPollWhileTimer:
      mark("poll" + n);
      emit("GETGLOBAL 0" + k(text("gettimer")) + lineOf());
      emit("LOADK 1" + timer);
      emit("CALL 0 2 2");
      emit("LT 0 0" + k(c.args[0].k));
      emit("JMP out" + n);
      emit("GETGLOBAL 0" + k(text("checkevent")) + lineOf());
      emit("CALL 0 1 1");
      emit("GETGLOBAL 0" + k(text("iskeydown")) + lineOf());
      emit("LOADK 1" + k(c.args[1].k));
      emit("CALL 0 2 2");
      emit("GETGLOBAL 1" + k(text("isleftmouse")));
      emit("CALL 1 1 2");
      emit("ADD 0 0 1");
      emit("EQ 0 0" + k(Value(2).k));
      emit("JMP poll" + n);
      emit("GETGLOBAL 0" + k(text("debugprint")) + lineOf());
      emit("LOADK 1" + k(text("held")));
      emit("CALL 0 2 1");
      mark("out" + n);
      break;
    case Call::kNoLoop:
      break;
    }
  };
  auto call = [&](const Call &c) {
    if (c.loop != Call::kNoLoop) return loop(c);
    std::string lower;
    for (char ch : c.name) lower += char(std::tolower(uint8_t(ch)));
    const int f = c.printed ? 1 : 0;  // the register of the called function
    if (c.printed) emit("GETGLOBAL 0" + k(text("debugprint")) + lineOf());
    emit("GETGLOBAL " + std::to_string(f) + k(text(lower)) + (c.printed ? "" : lineOf()));
    for (size_t a = 0; a < c.args.size(); a++) {
      const Value &v = c.args[a];
      const std::string r = std::to_string(f + 1 + int(a)), next = std::to_string(f + 2 + int(a));
      if (!v.table) {
        emit("LOADK " + r + k(v.k));
        continue;
      }
      emit("NEWTABLE " + r + " 0 " + std::to_string(v.fields.size()));
      for (const auto &[key, field] : v.fields) {
        if (!field.handler) {
          emit("SETTABLE " + r + k(text(key)) + k(field.k));
          continue;
        }
        emit("CLOSURE " + next + proto(*field.handler));
        emit("SETTABLE " + r + k(text(key)) + " " + next);
      }
    }
    const std::string argc = std::to_string(c.args.size() + 1);
    if (c.printed) emit("CALL 1 " + argc + " 0"), emit("CALL 0 0 1");
    else emit("CALL 0 " + argc + " 1");
  };
  for (const Call &c : calls) call(c);
  if (waits) {
    mark("loop");
    emit("GETGLOBAL 0" + k(text("waitevent")) + lineOf());
    emit("CALL 0 1 1");
    emit("JMP loop");
  }
  for (const std::vector<Call> &routine : routines) {
    if (starts) starts->push_back(count);
    for (const Call &c : routine) call(c);
    emit("RETURN 0 1 1");  // Return: back to where the label was jumped to from
  }
  emit("RETURN 0 1" + lineOf());
  std::string out = ".func source=\"events.qms\" maxstack=16\n" + k.Line() + "\n" + code;
  // A handler's message is its register 0, DebugPrint its register 1 and the printed values the
  // registers after it (IsKeyDown takes one more for its key).
  for (size_t i = 0; i < handlers.size(); i++) {
    const Handler &h = handlers[i];
    AsmConstants hk;
    std::string body, at = " @" + std::to_string(++line);
    size_t widest = 0;
    auto put = [&](const std::string &ins, const std::string &name = "") {
      body += (name.empty() ? std::string("      ") : name + ": ") + ins + at + "\n";
      at.clear();
    };
    for (const std::vector<Item> &items : h.prints) {
      widest = std::max(widest, items.size());
      put("GETGLOBAL 1" + hk(text("debugprint")));
      for (size_t n = 0; n < items.size(); n++) {
        const Item &item = items[n];
        const std::string r = std::to_string(2 + n);
        if (item.kind == Item::kText) {
          put("LOADK " + r + hk(text(item.name)));
        } else if (item.kind == Item::kKeyDown) {
          put("GETGLOBAL " + r + hk(text("iskeydown")));
          put("LOADK " + std::to_string(3 + n) + hk(text(item.name)));
          put("CALL " + r + " 2 2");
        } else {
          put("GETTABLE " + r + " 0" + hk(text(item.name)));
          if (item.index >= 0) put("GETTABLE " + r + " " + r + hk(Value(item.index).k));
        }
      }
      put("CALL 1 " + std::to_string(items.size() + 1) + " 1");
    }
    for (const std::string &command : h.calls) {
      std::string lower = command;
      for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      put("GETGLOBAL 1" + hk(text(lower)));
      put("CALL 1 1 1");
    }
    for (const auto &[command, id] : {std::pair{"disablebutton", h.disables}, std::pair{"enablebutton", h.enables}}) {
      if (!id) continue;
      put("GETGLOBAL 1" + hk(text(command)));
      put("LOADK 2" + hk(Value(id).k));
      put("CALL 1 2 1");
    }
    if (!h.quitKey.empty()) {
      put("GETTABLE 1 0" + hk(text("key")));
      put("EQ 0 1" + hk(text(h.quitKey)));
      put("JMP done" + std::to_string(i));
      put("GETGLOBAL 1" + hk(text("escapequit")));
      put("LOADK 2" + hk(Value(1).k));
      put("CALL 1 2 1");
    }
    if (h.ends) {
      put("GETGLOBAL 1" + hk(text("end")));
      put("CALL 1 1 1");
    }
    put("RETURN 0 1", h.quitKey.empty() ? "" : "done" + std::to_string(i));
    out += "  .func params=1 maxstack=" + std::to_string(widest + 4) + " line=" + std::to_string(line) + "\n";
    if (hk.Line() != "  .k") out += "  " + hk.Line() + "\n";
    out += body + "  .end\n";
  }
  return out + ".end\n";
}

// The applet of an event script with label jumps: each label's name and the first instruction of
// its routine (EventScript's starts).
inline std::vector<uint8_t> EventApplet(const std::string &script,
                                        const std::vector<std::pair<std::string, uint32_t>> &labels) {
  qmtools::AppletBuilder b;
  b.Version(5, 2);
  b.Includes({{1, 10, 0, "events.qms"}});
  b.Labels(labels);
  b.Bytecode(ChunkOf(script));
  return b.Bytes();
}

}  // namespace event_script

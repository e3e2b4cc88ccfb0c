// The plug-in's reading of the player's path command streams (graphics/vectorpath.h): one
// walker decodes each command by the operand layout of its opcode, for every pass the plug-in
// makes over a stream, so that a new operation is described once.
#pragma once
#include <cstdint>

// One command, decoded. Its numbers and words are in stream order; the first pointCount numbers
// are its points (x, y pairs, which a translation moves).
struct qmPathCommand {
  uint32_t op;        // PATHOP_*; PATHOP_END at the end of the stream
  uint32_t relative;  // a move's, line's or curve's relative flag; 0 for the others
  int32_t numberCount;
  int32_t pointCount;
  double numbers[6];
  uint8_t *numberPlaces[6];  // where each number lies in the stream, for rewriting it in place
  int32_t wordCount;
  uint32_t words[4];
  const char *text;  // the text of a text command, else null
};

// Where the walk stands in a stream.
struct qmPathCursor {
  uint8_t *at;
};

// Decodes the command at the cursor and steps past it; at the end word the cursor stays. False
// for an opcode the plug-in does not know.
bool NextPathCommand(qmPathCursor *cursor, qmPathCommand *out);

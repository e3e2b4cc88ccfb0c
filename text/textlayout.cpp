// The layout pass and the run renderer.
#include "text/textlayout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "graphics/blit.h"
#include "platform/memory.h"
#include "runtime/parsenumber.h"
#include "runtime/errcodes.h"
#include "runtime/strutil.h"

namespace {

// Bytes of text laid out between two polls of the cancel: some milliseconds of work.
constexpr ptrdiff_t kPollBytes = ptrdiff_t(4) << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A tag value: "#NAME", a number, never a string. The value as an unsigned 32-bit word.
uint32_t ParseTagValue(const char *&p, qmConstantLookup lookup, void *context, uint32_t *value) {
  double number = 0;
  // A quoted string is refused before any lookup or number parse, so a string never becomes a tag
  // value.
  if (*p == '"') return ERR_VALUEEXPECTED;
  if (*p == '#') {
    // A "#NAME" value needs a lookup. Without one it is ERR_VALUEEXPECTED; with one, p moves past
    // the "#" and the name's consumed characters.
    if (!lookup) return ERR_VALUEEXPECTED;
    size_t consumed = 0;
    uint32_t err = lookup(context, p + 1, &consumed, &number);
    if (err) return err;
    p += 1 + consumed;
  } else {
    size_t consumed = 0;
    uint32_t err = 0;
    number = ParseNumber(p, &consumed, &err);
    if (err) return err;
    p += consumed;
  }
  // The negated test also sends NaN to 0, as it does negatives. Values at or above 4294967295
  // saturate and the rest truncate: 3.9 gives 3, -5 gives 0, 1e12 gives 0xFFFFFFFF.
  if (!(number > 0)) *value = 0;
  else if (number >= 4294967295.0) *value = 0xFFFFFFFFu;
  else *value = static_cast<uint32_t>(number);
  return 0;
}

void SkipBlanks(const char *&p) {
  while (IsBlank(*p)) p++;
}

// Matches a tag name as a prefix (any case): the name's length when it matches.
size_t MatchName(const char *p, const char *name) {
  // Only the name's length is compared, and the text after it is left to the caller.
  size_t n = std::strlen(name);
  return Strnicmp(p, name, n) == 0 ? n : 0;
}

// State of one layout pass over a request. Runs are recorded in out->runs and point into the
// working text buf, which holds the text with escapes resolved and tags removed.
struct LayoutPass {
  qmTextRequest *req;
  int32_t kind;
  int32_t plain;
  qmConstantLookup lookup;
  void *context;
  qmTextLayout *out;
  std::vector<char> &buf;
  int32_t bufLen = 0;
  std::vector<uint32_t> colorStack;
  // cur is the style of the open run and pending the style as the tags read so far leave it;
  // ApplyPending reconciles the two.
  qmTextStyle cur{}, pending{};
  // runStart and runX give where the open run begins in buf and on the line, and penX where the
  // next text goes. lineExtent is the current line's rightmost reach. wordCount numbers the words
  // and is the key into the break table.
  int32_t runStart = 0, runX = 0, penX = 0, lineTop = 0, lineExtent = 0, wordCount = 0;
  int32_t lineHeight = 0;
  int32_t wrap = 0;
  // When recording, breaks are found by width and tab stops by position and both are stored.
  // Otherwise the stored tables are replayed in order.
  bool recordBreaks = false, recordTabs = false;
  size_t breakIndex = 0, tabIndex = 0;
  std::vector<int32_t> *breaks = nullptr, *tabChoices = nullptr;
  qmCancel cancel{};
  // The text is read a byte at a time: the cancel is polled each time the read passes this mark.
  const char *nextPoll = nullptr;

  LayoutPass(qmTextRequest *r, int32_t k, int32_t p, qmConstantLookup l, void *c, qmTextLayout *o)
      : req(r), kind(k), plain(p), lookup(l), context(c), out(o), buf(o->text) {}

  uint32_t Measure(int32_t start, int32_t length, const qmTextStyle &style, qmTextExtent *e) const {
    return ComputeTextExtent(buf.data() + start, length, req->encoding, e, &style);
  }

  // Returns 0 until the read reaches nextPoll, then moves the mark on by kPollBytes and returns
  // the cancel's code. The mark starts at the text, so the first byte polls.
  uint32_t PollAt(const char *p) {
    if (p < nextPoll) return 0;
    nextPoll = p + kPollBytes;
    return PollCancel(cancel);
  }

  // The reach includes the ink and the right-hand extension for edge or shadow: x 10, ink 40,
  // right 2 gives 52.
  void NoteExtent(int32_t x, const qmTextExtent &e) { lineExtent = std::max(lineExtent, x + e.inkWidth + e.right); }

  // Closes the open run with the current style; the pen moves past it unless told not to.
  uint32_t CloseRun(bool advance) {
    // An empty open run makes no run, but with advance it still sets the pen to the run's x.
    int32_t length = bufLen - runStart;
    if (length > 0) {
      qmTextRun run{runStart, length, runX, lineTop, {}, cur};
      uint32_t err = Measure(runStart, length, cur, &run.extent);
      if (err) return err;
      out->runs.push_back(run);
      NoteExtent(runX, run.extent);
      if (advance) penX = runX + run.extent.width;
    } else if (advance) {
      penX = runX;
    }
    // The next run starts at the end of the working text and at the pen.
    runStart = bufLen;
    runX = penX;
    return 0;
  }

  void NewLine() {
    // Every line is as high as the request's font, whatever tags change inside it.
    lineTop += lineHeight;
    penX = runX = 0;
    lineExtent = 0;
  }

  // A tag at p (just after its "["): the pending style changes. p ends after the "]".
  uint32_t ParseTag(const char *&p) {
    SkipBlanks(p);
    bool closing = false;
    if (*p == '/') {
      closing = true;
      p++;
      SkipBlanks(p);
    }
    // b, i and u are single-letter tags only when followed by a blank, "]" or the end. So "[bold]"
    // is not b; it matches no name and gives ERR_UNKTEXTFMT.
    char c = static_cast<char>(kLowerCaseTable[static_cast<uint8_t>(*p)]);
    if ((c == 'b' || c == 'i' || c == 'u') && (IsBlank(p[1]) || p[1] == ']' || p[1] == 0)) {
      int32_t bit = c == 'b' ? QM_STYLE_BOLD : c == 'i' ? QM_STYLE_ITALIC : QM_STYLE_UNDERLINED;
      if (closing) pending.style &= ~bit;
      else pending.style |= bit;
      p++;
    } else if (size_t n = MatchName(p, "color")) {
      p += n;
      if (closing) {
        // A closing colour restores the colour saved by its opening tag, in nesting order;
        // "[/color]" with none open is a syntax error.
        if (colorStack.empty()) return ERR_TEXTSYNTAX;
        pending.color = colorStack.back();
        colorStack.pop_back();
      } else {
        uint32_t values[3];
        int32_t count = 0;
        if (uint32_t err = ParseValues(p, values, 1, &count)) return err;
        // "[color]" without "=" leaves the count at 0.
        if (count < 1) return ERR_TEXTARG;
        colorStack.push_back(pending.color);
        pending.color = values[0];
      }
    } else if (size_t m = MatchName(p, "shadow")) {
      p += m;
      if (closing) {
        pending.style &= ~QM_STYLE_SHADOW;
      } else {
        uint32_t values[3];
        int32_t count = 0;
        if (uint32_t err = ParseValues(p, values, 3, &count)) return err;
        // A distance outside 1..64 is refused. The direction keeps its low 8 bits, and values
        // above 7 fall to ComputeTextExtent's default case. Omitted values keep the pending ones,
        // and the shadow bit is set even with no "=".
        if (count >= 2 && (values[1] < 1 || values[1] > 64)) return ERR_WRONGUSAGE;
        if (count >= 1) pending.shadowColor = values[0];
        if (count >= 2) pending.shadowDistance = static_cast<int32_t>(values[1]);
        if (count >= 3) pending.shadowDirection = static_cast<int32_t>(values[2] & 255);
        pending.style |= QM_STYLE_SHADOW;
      }
    } else if (size_t e = MatchName(p, "edge")) {
      p += e;
      if (closing) {
        pending.style &= ~QM_STYLE_EDGE;
      } else {
        uint32_t values[3];
        int32_t count = 0;
        if (uint32_t err = ParseValues(p, values, 2, &count)) return err;
        // The edge size accepted here is 1..8, narrower than ClampTextStyle's 1..64.
        if (count >= 2 && (values[1] < 1 || values[1] > 8)) return ERR_WRONGUSAGE;
        if (count >= 1) pending.edgeColor = values[0];
        if (count >= 2) pending.edgeSize = static_cast<int32_t>(values[1]);
        pending.style |= QM_STYLE_EDGE;
      }
    } else {
      return ERR_UNKTEXTFMT;
    }
    SkipBlanks(p);
    if (*p != ']') return ERR_SQBRACKETCLOSE;
    p++;
    return 0;
  }

  // "=" and up to max values separated by ","; nothing when no "=" follows.
  uint32_t ParseValues(const char *&p, uint32_t *values, int32_t max, int32_t *count) {
    SkipBlanks(p);
    // A missing "=" is not an error; the count stays 0.
    if (*p != '=') return 0;
    p++;
    for (;;) {
      SkipBlanks(p);
      // The limit is checked before each value, so a value past max fails: colour allows one, and
      // "=1,2" ends here with ERR_SQBRACKETCLOSE.
      if (*count == max) return ERR_SQBRACKETCLOSE;
      if (uint32_t err = ParseTagValue(p, lookup, context, &values[*count])) return err;
      (*count)++;
      SkipBlanks(p);
      if (*p != ',') return 0;
      p++;
    }
  }

  // After a tag: a real change of style closes the open run.
  uint32_t ApplyPending() {
    // A tag that changes nothing, such as [b] when already bold, does not split the run. With
    // nothing buffered since the run began, the style is swapped without making an empty run.
    bool differs = std::memcmp(&pending, &cur, sizeof cur) != 0;
    if (differs && bufLen > runStart) {
      if (uint32_t err = CloseRun(true)) return err;
    }
    cur = pending;
    return 0;
  }

  // Packs runs first..end and the open run from x 0 on the next line.
  void MoveRunsToNextLine(size_t first) {
    // Moved runs are packed from x 0 on a new line, and that line's reach is rebuilt from them
    // alone. The open run continues after them.
    lineTop += lineHeight;
    lineExtent = 0;
    int32_t x = 0;
    for (size_t i = first; i < out->runs.size(); i++) {
      out->runs[i].x = x;
      out->runs[i].lineTop = lineTop;
      NoteExtent(x, out->runs[i].extent);
      x += out->runs[i].extent.width;
    }
    runX = penX = x;
  }

  uint32_t BreakBeforeWord(int32_t wordStart, size_t runsAtWordStart) {
    // No run was closed while the word was read, so the word lies wholly in the open run.
    if (out->runs.size() == runsAtWordStart) {
      if (wordStart > runStart) {
        // The text before the word stays on this line as a run of its own.
        int32_t end = bufLen;
        bufLen = wordStart;
        if (uint32_t err = CloseRun(true)) return err;
        bufLen = end;
        NewLine();
        runStart = wordStart;
      } else if (runX != 0) {
        NewLine();
      }
      // A word first on its line stays there and overflows; the next word breaks.
      return 0;
    }
    // Runs were closed inside the word by style tags, and the first of them may also hold text
    // from before the word.
    qmTextRun &first = out->runs[runsAtWordStart];
    size_t moveFrom = runsAtWordStart;
    if (first.start < wordStart) {
      if (first.start + first.length > wordStart) {
        // Split where the word begins: the earlier part stays.
        qmTextRun word = first;
        word.length = first.start + first.length - wordStart;
        word.start = wordStart;
        first.length = wordStart - first.start;
        if (uint32_t err = Measure(first.start, first.length, first.style, &first.extent)) return err;
        if (uint32_t err = Measure(word.start, word.length, word.style, &word.extent)) return err;
        out->runs.insert(out->runs.begin() + long(runsAtWordStart) + 1, word);
      }
      moveFrom = runsAtWordStart + 1;
    }
    MoveRunsToNextLine(moveFrom);
    return 0;
  }

  uint32_t Tab() {
    if (uint32_t err = CloseRun(true)) return err;
    int32_t choice = -1;
    if (!recordTabs) {
      // Missing entries and indices no longer below tabCount replay as -1, a line break.
      if (tabIndex < tabChoices->size()) choice = (*tabChoices)[tabIndex++];
      if (choice >= req->tabCount) choice = -1;
    } else {
      // Stops are absolute, so the pen is shifted by the left margin. With margin 10, pen 25 and
      // stops {20, 40, 60}, stop 1 (40) is chosen and the pen goes to 30. A stop at or past the
      // wrap width counts as none.
      for (int32_t i = 0; i < req->tabCount; i++)
        if (req->tabStops[i] > penX + req->marginLeft) {
          choice = i;
          break;
        }
      if (choice >= 0 && wrap > 0 && req->tabStops[choice] - req->marginLeft >= wrap) choice = -1;
      tabChoices->push_back(choice);
    }
    if (choice < 0) {
      // With no usable stop, the tab acts as a line feed.
      NewLine();
    } else {
      penX = runX = req->tabStops[choice] - req->marginLeft;
    }
    return 0;
  }

  uint32_t Run() {
    // A null or empty text is laid out as one blank.
    const char *text = req->text && req->text[0] ? req->text : " ";
    size_t length = std::strlen(text);
    // The working text never outgrows the source: escapes shrink two bytes to one, and tags, tabs
    // and line feeds write nothing.
    buf.assign(length + 2, 0);
    cur = pending = req->style;
    lineHeight = cur.font ? cur.font->height : 0;
    // Stored breaks replace wrapping by width.
    if (recordBreaks) wrap = TextWrapWidth(req, kind);
    // Print starts its first line at the display's cursor, measured from the left margin.
    if (kind == QM_TEXT_PRINT) {
      penX = runX = req->cursorX - req->marginLeft;
      out->firstLineOffset = penX;
    }
    const char *p = text;
    nextPoll = text;
    while (*p) {
      if (uint32_t code = PollAt(p)) return code;
      char c = *p;
      if (c == '\n') {
        if (uint32_t err = CloseRun(false)) return err;
        NewLine();
        p++;
      } else if (c == '\r') {
        p++;
      } else if (c == ' ' || (c == '\t' && kind != QM_TEXT_PRINT)) {
        buf[size_t(bufLen++)] = ' ';
        p++;
      } else if (c == '\t') {
        if (uint32_t err = Tab()) return err;
        p++;
      } else {
        if (uint32_t err = Word(p)) return err;
      }
    }
    // The last run is closed with the pen advanced, so out->penX ends after the last character.
    if (uint32_t err = CloseRun(true)) return err;
    out->penX = penX;
    out->lineTop = lineTop;
    return TrimLineEnds();
  }

  uint32_t Word(const char *&p) {
    int32_t wordStart = bufLen;
    size_t runsAtWordStart = out->runs.size();
    while (*p && *p != ' ' && *p != '\r' && *p != '\n' && *p != '\t') {
      if (uint32_t code = PollAt(p)) return code;
      // "[[" and "]]" give literal brackets even in plain mode. A tag may sit inside a word
      // without ending it.
      if (p[0] == '[' && p[1] == '[') {
        buf[size_t(bufLen++)] = '[';
        p += 2;
      } else if (p[0] == ']' && p[1] == ']') {
        buf[size_t(bufLen++)] = ']';
        p += 2;
      } else if (!plain && *p == ']') {
        return ERR_TEXTSYNTAX;
      } else if (!plain && *p == '[') {
        p++;
        if (uint32_t err = ParseTag(p)) return err;
        if (uint32_t err = ApplyPending()) return err;
      } else {
        buf[size_t(bufLen++)] = *p++;
      }
    }
    // The line's reach so far decides a break by width alone: without wrapping the run, which may
    // hold the whole text, is not measured again at every word.
    if (recordBreaks && wrap > 0 && bufLen > runStart) {
      qmTextExtent e{};
      if (uint32_t err = Measure(runStart, bufLen - runStart, cur, &e)) return err;
      NoteExtent(runX, e);
    }
    bool due = false;
    if (recordBreaks) {
      // The reach includes the word just read. With wrap 100 and a reach of 104, this word's
      // number is recorded and the line breaks before it.
      due = wrap > 0 && lineExtent > wrap;
      if (due) breaks->push_back(wordCount);
    } else if (breakIndex < breaks->size() && (*breaks)[breakIndex] == wordCount) {
      due = true;
      breakIndex++;
    }
    // Every word is counted, broken or not, so recorded numbers match on replay of the same text.
    wordCount++;
    return due ? BreakBeforeWord(wordStart, runsAtWordStart) : 0;
  }

  // The last run of each line loses its trailing blanks where they would show.
  uint32_t TrimLineEnds() {
    for (size_t i = 0; i < out->runs.size(); i++) {
      // A run is last on its line when the next run has another top, or when no run follows.
      bool last = i + 1 == out->runs.size() || out->runs[i + 1].lineTop != out->runs[i].lineTop;
      qmTextRun &r = out->runs[i];
      // Left-aligned trailing blanks without underline are invisible and kept.
      if (!last || (req->align == POS_LEFT && !(r.style.style & QM_STYLE_UNDERLINED))) continue;
      int32_t n = r.length;
      while (n > 0 && buf[size_t(r.start + n - 1)] == ' ') n--;
      if (n == r.length) continue;
      r.length = n;
      if (n == 0) {
        // A run of only blanks is dropped, and the loop's i++ after i-- revisits the run that
        // moved into slot i; unsigned wrap-around at 0 comes back to 0.
        out->runs.erase(out->runs.begin() + long(i));
        i--;
        continue;
      }
      if (uint32_t err = Measure(r.start, n, r.style, &r.extent)) return err;
    }
    return 0;
  }
};

}  // namespace

void ClampTextStyle(qmTextStyle *s) {
  s->shadowDistance = std::clamp(s->shadowDistance, 1, 64);
  s->edgeSize = std::clamp(s->edgeSize, 1, 64);
  // A negative direction also becomes 3.
  if (s->shadowDirection > 7 || s->shadowDirection < 0) s->shadowDirection = 3;
}

uint32_t ComputeTextExtent(const char *text, int32_t length, int32_t encoding, qmTextExtent *out,
                           const qmTextStyle *style) {
  *out = {};
  qmFont *font = style->font;
  // Only bold, italic and antialias reach the font measure; the other styles are added here.
  int32_t bits = style->style & (QM_STYLE_BOLD | QM_STYLE_ITALIC | QM_STYLE_ANTIALIAS);
  if (uint32_t err = MeasureFontText(font, text, length, bits, encoding, out)) return err;
  if (font) out->height = font->height;
  // Synthetic styles on non-native fonts: bold without antialias adds one pixel. Italic adds half
  // the baseline on the right and half the descent on the left; height 16 and baseline 12 give
  // maxX +6 and minX -2.
  if (font && !IsNativeFont(font)) {
    if ((style->style & QM_STYLE_BOLD) && !(style->style & QM_STYLE_ANTIALIAS)) out->maxX += 1;
    if (style->style & QM_STYLE_ITALIC) {
      out->maxX += font->baseline / 2;
      out->minX -= (font->height - font->baseline) / 2;
    }
  }
  // Ink reaching the advance or beyond sets the ink width to maxX + 1 (width 30, maxX 33 gives
  // 34); otherwise it is the advance.
  out->inkWidth = out->width <= out->maxX ? out->maxX + 1 : out->width;
  if (style->style & QM_STYLE_EDGE) {
    // The edge sets all four sides to its size; the shadow then adds its distance on one or two
    // sides.
    out->top = out->left = -style->edgeSize;
    out->bottom = out->right = style->edgeSize;
  }
  if (style->style & QM_STYLE_SHADOW) {
    int32_t d = style->shadowDistance;
    switch (style->shadowDirection) {
    case 0: out->top -= d; break;
    case 1: out->right += d; out->top -= d; break;
    case 2: out->right += d; break;
    case 4: out->bottom += d; break;
    case 5: out->left -= d; out->bottom += d; break;
    case 6: out->left -= d; break;
    case 7: out->left -= d; out->top -= d; break;
    // Direction 3 (south-east) and any value outside 0..7 land here.
    default: out->right += d; out->bottom += d; break;
    }
  }
  return 0;
}

uint32_t LayoutTextBlock(qmTextRequest *request, int32_t kind, int32_t plain, qmConstantLookup lookup, void *context,
                         int32_t keepTables, qmTextLayout *layout, const qmCancel &cancel) {
  qmFont *font = request->style.font;
  // Antialias with a font that cannot do it is refused before the layout is touched.
  if ((request->style.style & QM_STYLE_ANTIALIAS) && font && !font->antiAliasCapable) return ERR_ANTIALIAS;
  *layout = {};
  LayoutPass pass(request, kind, plain, lookup, context, layout);
  pass.cancel = cancel;
  std::vector<int32_t> ownBreaks, ownTabs;
  // A null table in the request means this pass records into a local vector; otherwise it replays
  // the request's table.
  pass.recordBreaks = request->breaks == nullptr;
  pass.recordTabs = request->tabChoices == nullptr;
  pass.breaks = pass.recordBreaks ? &ownBreaks : request->breaks;
  pass.tabChoices = pass.recordTabs ? &ownTabs : request->tabChoices;
  uint32_t err;
  try {
    err = pass.Run();
    // Recorded tables go to the request only on success with keepTables; otherwise they die with
    // the locals.
    if (!err && keepTables) {
      if (pass.recordBreaks) request->breaks = new std::vector<int32_t>(std::move(ownBreaks));
      if (pass.recordTabs) request->tabChoices = new std::vector<int32_t>(std::move(ownTabs));
    }
  } catch (const std::bad_alloc &) {
    err = ERR_MEM;
  }
  // Any error, allocation failures included, leaves the layout empty, so no partial runs escape.
  if (err) *layout = {};
  return err;
}

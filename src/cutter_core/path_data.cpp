/*
 * Turns SVG path text and point lists into polylines in user units. Path text is read one token
 * ahead; PathBuilder::run picks the command and execute takes that command's numbers and appends
 * points to building_. A subpath moves to done_ when the next move, a close or the end of the text
 * finishes it. Pen position, subpath start and last control points carry over from one command to
 * the next, so commands must run in text order. Any exception loses the whole path, since the
 * result is taken only after run returns.
 */
#include "cutter_core/path_data.h"

#include <cmath>
#include <optional>
#include <string>

#include "cutter_core/curves.h"
#include "cutter_core/errors.h"
#include "cutter_core/numbers.h"

namespace vm::cutter {

std::vector<Point> parse_points(std::string_view s) {
  const std::vector<double> v = numbers(s);
  std::vector<Point> out;
  out.reserve(v.size() / 2);
  // Testing i + 1 instead of size() - 1 keeps an empty list from wrapping around; five numbers
  // give two points.
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) out.push_back({v[i], v[i + 1]});
  return out;
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One path token: a command letter, or a number.
struct Token {
  char letter = 0;  // 0 for a number
  double value = 0.0;
};

// Tokens are produced lazily so a long path is not copied into a token list first.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view d) : d_(d) { advance(); }
  bool done() const { return !current_; }
  // Needs a current token: at the end of the text the optional is empty, so callers test done()
  // first.
  const Token& peek() const { return *current_; }
  void next() { advance(); }

 private:
  void advance() {
    current_.reset();
    while (pos_ < d_.size()) {
      const char c = d_[pos_];
      // An exponent's "e" never gets here, because match_number takes it with its number: "1e3" is
      // one token, while "1e" gives the number 1 and then the letter e.
      if (is_letter(c)) {
        ++pos_;
        current_ = Token{c, 0.0};
        return;
      }
      // Numbers need no separator between them: "10-5.5.5" yields 10, -5.5 and .5.
      const std::size_t n = match_number(d_, pos_);
      if (n > 0) {
        current_ = Token{0, number_value(d_.substr(pos_, n))};
        pos_ += n;
        return;
      }
      ++pos_;  // any other character only separates
    }
  }

  std::string_view d_;
  std::size_t pos_ = 0;
  std::optional<Token> current_;
};

class PathBuilder {
 public:
  explicit PathBuilder(std::size_t max_points) : max_points_(max_points) {}

  void run(std::string_view d) {
    Tokenizer tokens(d);
    char cmd = 0;
    while (!tokens.done()) {
      const Token t = tokens.peek();
      if (t.letter != 0) {
        cmd = t.letter;
        tokens.next();
      } else if (cmd == 0) {
        throw CutterError("SVG path command missing.");
      } else if (cmd == 'Z' || cmd == 'z') {
        // Numbers after a close with no new command: skipped, the rest of the path is read.
        tokens.next();
        continue;
      }
      // A number token leaves cmd as it was, so the last command repeats: "L 1 1 2 2" draws two
      // lines. The number stays unread for execute to take.
      execute(cmd, tokens);
    }
    finish();
  }

  Polylines take() { return std::move(done_); }

 private:
  double number(Tokenizer& tokens) {
    if (tokens.done() || tokens.peek().letter != 0) throw CutterError("Malformed SVG path data.");
    const double v = tokens.peek().value;
    tokens.next();
    return v;
  }

  Point point(Tokenizer& tokens, bool relative, Point origin) {
    const double x = number(tokens);
    const double y = number(tokens);
    return relative ? Point{origin.x + x, origin.y + y} : Point{x, y};
  }

  // Cutting goes toward zero, so 0.9 and -0.9 are false while 1 and -1 are true.
  static bool flag(double v) {
    // A flag is its number cut to a whole number; an infinite one cannot be cut.
    if (!std::isfinite(v)) throw CutterError("Malformed SVG path data.");
    return std::trunc(v) != 0.0;
  }

  // After a close, or with no move at all, a drawing command has no first point yet; the pen
  // position becomes it.
  void start_if_empty() {
    if (building_.empty()) push(current_);
  }

  void push(Point p) {
    // The count is never lowered, so points of subpaths that finish later drops still use up the
    // limit.
    if (++points_ > max_points_) throw TooLargeError();
    building_.push_back(p);
  }

  void push_all(const std::vector<Point>& pts) {
    // The whole batch is checked before it is inserted, so building_ never grows past the limit.
    if (pts.size() > max_points_ || points_ + pts.size() > max_points_) {
      throw TooLargeError();
    }
    points_ += pts.size();
    building_.insert(building_.end(), pts.begin(), pts.end());
  }

  void finish() {
    if (building_.size() >= 2) done_.push_back(std::move(building_));
    // A moved-from vector has no guaranteed content; start_if_empty relies on this being truly
    // empty.
    building_.clear();
  }

  void line_to(Point p) {
    start_if_empty();
    push(p);
    current_ = p;
    cubic_ctrl_.reset();
    quad_ctrl_.reset();
  }

  void cubic_to(Point c1, Point c2, Point end) {
    start_if_empty();
    push_all(cubic(current_, c1, c2, end));
    current_ = end;
    cubic_ctrl_ = c2;
    quad_ctrl_.reset();
  }

  void quadratic_to(Point c, Point end) {
    start_if_empty();
    push_all(quadratic(current_, c, end));
    current_ = end;
    quad_ctrl_ = c;
    cubic_ctrl_.reset();
  }

  // Mirrors the previous control point through the pen position: (8, 3) about (10, 0) gives (12,
  // -3). With no control point of the same curve kind just before, the pen position itself serves.
  static Point reflect(const std::optional<Point>& ctrl, Point about) {
    if (!ctrl) return about;
    return Point{2.0 * about.x - ctrl->x, 2.0 * about.y - ctrl->y};
  }

  void execute(char& cmd, Tokenizer& tokens) {
    const bool rel = cmd >= 'a' && cmd <= 'z';
    // Fixed before anything is drawn, so all pairs of a relative command count from its start: "c
    // 1 1 2 2 3 3" from (10, 10) uses (11, 11), (12, 12) and (13, 13).
    const Point origin = current_;
    switch (cmd) {
      case 'M':
      case 'm': {
        const Point p = point(tokens, rel, origin);
        finish();
        current_ = p;
        subpath_start_ = p;
        push(p);
        cubic_ctrl_.reset();
        quad_ctrl_.reset();
        // Written back to run through the reference, so further pairs after a move draw lines: "m
        // 1 1 2 2" from the origin moves to (1, 1) and draws to (3, 3).
        cmd = rel ? 'l' : 'L';
        return;
      }
      case 'L':
      case 'l':
        line_to(point(tokens, rel, origin));
        return;
      case 'H':
      case 'h': {
        const double x = number(tokens);
        line_to(Point{rel ? origin.x + x : x, origin.y});
        return;
      }
      case 'V':
      case 'v': {
        const double y = number(tokens);
        line_to(Point{origin.x, rel ? origin.y + y : y});
        return;
      }
      case 'C':
      case 'c': {
        // Separate statements fix the reading order; C++ leaves the evaluation order of function
        // arguments unspecified.
        const Point c1 = point(tokens, rel, origin);
        const Point c2 = point(tokens, rel, origin);
        const Point end = point(tokens, rel, origin);
        cubic_to(c1, c2, end);
        return;
      }
      case 'S':
      case 's': {
        const Point c2 = point(tokens, rel, origin);
        const Point end = point(tokens, rel, origin);
        cubic_to(reflect(cubic_ctrl_, origin), c2, end);
        return;
      }
      case 'Q':
      case 'q': {
        const Point c = point(tokens, rel, origin);
        const Point end = point(tokens, rel, origin);
        quadratic_to(c, end);
        return;
      }
      case 'T':
      case 't': {
        const Point end = point(tokens, rel, origin);
        quadratic_to(reflect(quad_ctrl_, origin), end);
        return;
      }
      case 'A':
      case 'a': {
        const double rx = number(tokens);
        const double ry = number(tokens);
        const double rotation = number(tokens);
        const bool large = flag(number(tokens));
        const bool sweep = flag(number(tokens));
        const Point end = point(tokens, rel, origin);
        start_if_empty();
        push_all(arc_to_points(origin, rx, ry, rotation, large, sweep, end));
        current_ = end;
        cubic_ctrl_.reset();
        quad_ctrl_.reset();
        return;
      }
      case 'Z':
      case 'z':
        start_if_empty();
        // The start is repeated only when the pen is not already there, which avoids a closing
        // edge of no length.
        if (dist(current_, subpath_start_) > 1e-10) push(subpath_start_);
        finish();
        // A command after the close continues from the subpath start, not from the last point
        // drawn.
        current_ = subpath_start_;
        cubic_ctrl_.reset();
        quad_ctrl_.reset();
        return;
      default:
        throw CutterError(std::string("Unsupported SVG path command: ") + cmd);
    }
  }

  std::size_t max_points_;
  std::size_t points_ = 0;
  Point current_{0.0, 0.0};
  Point subpath_start_{0.0, 0.0};
  // At most one of the two is set: each curve kind clears the other's, and all other commands
  // clear both.
  std::optional<Point> cubic_ctrl_;
  std::optional<Point> quad_ctrl_;
  Polyline building_;
  Polylines done_;
};

}  // namespace

Polylines parse_path_d(std::string_view d, std::size_t max_points) {
  PathBuilder builder(max_points);
  builder.run(d);
  return builder.take();
}

}  // namespace vm::cutter

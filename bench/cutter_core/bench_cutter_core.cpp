// Throughput of the geometry engine: reading pattern SVG, nesting a job, encoding HP-GL, and a
// whole 20-piece kit from files' text to cut program.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cutter_core/cut_program.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/nest.h"
#include "cutter_core/svg_reader.h"

namespace {

using namespace vm::cutter;

// One window pattern in millimetres, `w` by `h`: a sill of `sill_vertices` vertices along the
// bottom, a curved top (cubic, smooth cubic, quadratic), an arc at the mirror corner.
std::string piece_path(double w, double h, int sill_vertices) {
  // Starts at the left end of the sill. SVG's y grows downward, so y = 20 + h is the bottom edge;
  // the 20 mm offset is the border that piece_svg allows for by adding 40 to each dimension.
  std::string d = "M20 " + std::to_string(20 + h);
  // The M above is vertex 0, so the loop starts at 1. Dividing by sill_vertices - 1 puts the last
  // vertex exactly at x = 20 + w: 200 vertices on a 560 mm sill make 199 segments ending at 580.
  for (int i = 1; i < sill_vertices; ++i) {
    d += " L" + std::to_string(20 + w * i / (sill_vertices - 1)) + " " + std::to_string(20 + h);
  }
  d += " V" + std::to_string(20 + h * 0.7);
  d += " C" + std::to_string(20 + w * 0.95) + " " + std::to_string(20 + h * 0.3) + " " +
       std::to_string(20 + w * 0.7) + " 20 " + std::to_string(20 + w * 0.5) + " 20";
  // S mirrors the last control point of the C about the current point, so the top stays smooth.
  // With w = 560, the control point at x = 412 mirrors about 300 to 188.
  d += " S" + std::to_string(20 + w * 0.2) + " 30 " + std::to_string(20 + w * 0.12) + " " +
       std::to_string(20 + h * 0.3);
  d += " Q" + std::to_string(20 + w * 0.05) + " " + std::to_string(20 + h * 0.5) + " " +
       std::to_string(20 + w * 0.06) + " " + std::to_string(20 + h * 0.7);
  // The radius must be at least half the distance between the arc's ends, or SVG scales it up. For
  // 560 by 260 the ends are about 85 mm apart and the radius is 78. The arc ends on the starting
  // point, so Z adds no visible edge.
  d += " A" + std::to_string(h * 0.3) + " " + std::to_string(h * 0.3) + " 0 0 0 20 " +
       std::to_string(20 + h) + " Z";
  return d;
}

// The width and height in mm equal the viewBox size, so one user unit is one millimetre: a 560 by
// 260 piece sits in a 600 by 300 mm file. The group transform moves nothing but still has to be
// parsed.
std::string piece_svg(double w, double h, int sill_vertices) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w + 40) +
         "mm\" height=\"" + std::to_string(h + 40) + "mm\" viewBox=\"0 0 " + std::to_string(w + 40) +
         " " + std::to_string(h + 40) + "\"><g transform=\"translate(0 0) rotate(0)\"><path d=\"" +
         piece_path(w, h, sill_vertices) + "\"/></g></svg>";
}

// A large file: `count` pieces in transformed groups, plus circles and rects.
std::string big_svg(int count) {
  std::string s =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000mm\" height=\"2000mm\" "
      "viewBox=\"0 0 2000 2000\">";
  for (int i = 0; i < count; ++i) {
    // SVG applies the list from right to left: scale, then rotate about (300, 200), then
    // translate. The moduli vary the groups without randomness, with angles of 0, 15, 30 and 45
    // degrees.
    s += "<g transform=\"translate(" + std::to_string(i % 7 * 10) + " " +
         std::to_string(i % 5 * 10) + ") rotate(" + std::to_string(i % 4 * 15) + " 300 200) scale(1.01)\">";
    // Widths run from 500 to 660 and heights from 300 to 400. As 9 and 11 share no factor, a size
    // comes back only after 99 pieces.
    s += "<path d=\"" + piece_path(500 + i % 9 * 20, 300 + i % 11 * 10, 60) + "\"/>";
    s += "<circle cx=\"100\" cy=\"100\" r=\"12\"/><rect x=\"5\" y=\"5\" width=\"40\" height=\"20\"/>";
    s += "</g>";
  }
  return s + "</svg>";
}

void BM_ParsePatternPiece(benchmark::State& state) {
  // The text is built before the loop, so only the parsing is timed.
  const std::string text = piece_svg(560, 260, 200);
  for (auto _ : state) benchmark::DoNotOptimize(parse_svg_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePatternPiece);

void BM_ParseLargeFile(benchmark::State& state) {
  const std::string text = big_svg(400);
  for (auto _ : state) benchmark::DoNotOptimize(parse_svg_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["file_kb"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_ParseLargeFile)->Unit(benchmark::kMillisecond);

// Pieces go through the SVG reader, so the nest gets the same kind of segments as from a real
// file. Widths fall in 200 to 699 and heights in 120 to 419; piece 1 is 237 by 173. The pair of
// sizes repeats only after 1,500 pieces, so even the largest nest here has no two alike.
NestPieces make_pieces(int n) {
  NestPieces pieces;
  for (int i = 0; i < n; ++i) {
    const double w = 200 + (i * 37) % 500;
    const double h = 120 + (i * 53) % 300;
    pieces.push_back({"piece " + std::to_string(i), parse_svg_text(piece_svg(w, h, 40)).segments});
  }
  return pieces;
}

void BM_Nest(benchmark::State& state) {
  const NestPieces pieces = make_pieces(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nest_aabb(pieces, 60.0, 0.5));
  // Counts pieces as items, so the reported rate is pieces per second and can be compared across
  // the sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Nest)->Arg(10)->Arg(12)->Arg(40)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EncodeHpgl(benchmark::State& state) {
  const NestResult nest = nest_aabb(make_pieces(40), 60.0, 0.5);
  Polylines all;
  std::size_t points = 0;
  // The placed pieces are flattened into one list ahead of the loop, which leaves only the
  // encoding in the measured time.
  for (const PlacedPiece& p : nest.placed) {
    for (const Polyline& line : p.segments) {
      all.push_back(line);
      points += line.size();
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = hpgl_from_segments(all);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_EncodeHpgl)->Unit(benchmark::kMicrosecond);

// The cut program of a 40-piece nest with every cutter control off (arg 0) and on (arg 1).
void BM_CutProgramControls(benchmark::State& state) {
  const NestResult nest = nest_aabb(make_pieces(40), 60.0, 0.5);
  // The values are given by position, so they follow the order in which CutOptions declares its
  // fields. Reordering those fields would silently change what arg 1 measures.
  const CutOptions options =
      state.range(0) == 0 ? CutOptions{} : CutOptions{0.015, 0.05, 30, 120, true, true, true};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = hpgl_cut_program(nest.placed, options);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // The input is the same in every pass, so the last program's size times the iterations is the
  // total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["program_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_CutProgramControls)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What a technician waits for: 20 piece files read, nested on a 60-in roll, encoded.
void BM_Kit20ReadNestEncode(benchmark::State& state) {
  std::vector<std::string> files;
  // The same sizes as make_pieces gives, but with 120 sill vertices in place of 40. Only this
  // making of the texts is left out of the timing.
  for (int i = 0; i < 20; ++i) files.push_back(piece_svg(200 + (i * 37) % 500, 120 + (i * 53) % 300, 120));
  for (auto _ : state) {
    // Pieces, nest and outline list are made afresh in each pass, so their allocations count
    // towards the measured time.
    NestPieces pieces;
    for (std::size_t i = 0; i < files.size(); ++i) {
      pieces.push_back({std::to_string(i), parse_svg_text(files[i]).segments});
    }
    const NestResult nest = nest_aabb(pieces, 60.0, 0.5);
    Polylines all;
    for (const PlacedPiece& p : nest.placed) all.insert(all.end(), p.segments.begin(), p.segments.end());
    benchmark::DoNotOptimize(hpgl_from_segments(all));
  }
}
BENCHMARK(BM_Kit20ReadNestEncode)->Unit(benchmark::kMillisecond);

}  // namespace

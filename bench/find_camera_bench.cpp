// Cost of Find Camera on the largest plate the job runner renders (1280 x 720) with many edges: a
// town on a painted lot seen through a 60-degree lens. The edge detector alone, and the whole search.
#include <benchmark/benchmark.h>

#include <vector>

#include "skymatch/find_camera.h"
#include "skymatch/line_segments.h"
#include "tests/skymatch/camera_plate.h"

namespace {

const camera_plate::Plate& town_plate() {
  static const camera_plate::Plate plate = [] {
    camera_plate::Camera cam;
    cam.width = 1280;
    cam.height = 720;
    cam.pitch = 4.0;
    camera_plate::Scene scene;
    scene.yaw = 25.0;
    scene.boxes = camera_plate::town();
    return camera_plate::render(cam, scene);
  }();
  return plate;
}

void BM_FindLineSegments(benchmark::State& state) {
  const camera_plate::Plate& plate = town_plate();
  std::vector<LineSegment> segs;
  for (auto _ : state) {
    segs.clear();
    find_line_segments(plate.color.data(), plate.width, plate.height, segs);
    benchmark::DoNotOptimize(segs.data());
  }
  state.counters["segments"] = static_cast<double>(segs.size());
}
BENCHMARK(BM_FindLineSegments)->Unit(benchmark::kMillisecond);

void BM_FindCamera(benchmark::State& state) {
  const camera_plate::Plate& plate = town_plate();
  FindCameraDetail detail;
  for (auto _ : state) {
    const FindCameraResult r = find_camera(plate.color.data(), plate.sky.data(), plate.width, plate.height, &detail);
    if (!r.found || detail.rule != HorizonRule::two_vanishing_points) {
      state.SkipWithError("the town plate did not give its horizon from two vanishing points");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["segments"] = detail.segments;
}
BENCHMARK(BM_FindCamera)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// PriorBox and DetectionOutput.
#include <gmock/gmock.h>

#include <cmath>

#include "math_cases.h"
#include "netwriter/layers/detection.h"
#include "nn/cpu/common/scratch.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using testing::FloatNear;
using testing::Pointwise;

// The boxes of one cell, in double precision, as (xmin, ymin, xmax, ymax).
std::vector<double> CellBoxes(const PriorBoxOptions& o, double cx, double cy, double image_w,
                              double image_h) {
  // The order of the boxes is part of what is tested: for each minimum size the square, then the
  // square of the geometric mean, then the aspect ratios in their given order.
  std::vector<double> boxes;
  // Sizes and centres come in pixels and leave as fractions of the image. With size 40 centred at
  // (0, 0) in an image 96 wide and 64 high, xmin is -20 / 96, clipped to 0 if asked, and xmax is
  // 20 / 96, about 0.208.
  const auto add = [&](double w, double h) {
    for (const double v :
         {(cx - w / 2) / image_w, (cy - h / 2) / image_h, (cx + w / 2) / image_w, (cy + h / 2) / image_h})
      boxes.push_back(o.clip ? std::clamp(v, 0.0, 1.0) : v);
  };
  for (size_t k = 0; k < o.min_sizes.size(); ++k) {
    const double s = o.min_sizes[k];
    add(s, s);
    // Maximum sizes pair with minimum sizes by index, so the list is either empty or at least as
    // long. Sizes 30 and 60 give a square of side sqrt(1800), about 42.4.
    if (!o.max_sizes.empty()) add(std::sqrt(s * o.max_sizes[k]), std::sqrt(s * o.max_sizes[k]));
    for (const double r : o.aspect_ratios) {
      // Ratio 1 would repeat the square already added. Other ratios keep the area: 30 at ratio 2
      // becomes about 42.4 by 21.2, still 900.
      if (r != 1) add(s * std::sqrt(r), s / std::sqrt(r));
    }
  }
  return boxes;
}

struct PriorCase {
  PriorBoxOptions options;
  Dims features, image;
};

TEST(PriorBox, PlacesBoxesAtEveryCell) {
  // The cases differ in where the geometry comes from. The first states its steps; the second
  // derives them from the image, 120 / 3 = 40 across and 100 / 3 down; the third overrides a 9 by
  // 9 image with 96 by 64, giving steps of 19.2 and 16.
  const PriorCase cases[] = {
      {{.min_sizes = {30}, .aspect_ratios = {1, 2}, .step_h = 8, .step_w = 8},
       {1, 4, 2, 3},
       {1, 3, 300, 300}},
      {{.min_sizes = {30, 50},
        .max_sizes = {60, 90},
        .aspect_ratios = {2, 0.5f},
        .variances = {0.1f, 0.1f, 0.2f, 0.2f}},
       {1, 1, 3, 3},
       {1, 3, 100, 120}},
      {{.min_sizes = {40}, .image_h = 64, .image_w = 96, .center_offset = 0, .clip = true},
       {2, 1, 4, 5},
       {1, 1, 9, 9}},
  };
  for (const PriorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    NetWriter net;
    const Value features = net.Input(c.features), image = net.Input(c.image);
    const Value y = PriorBox(features, image, c.options);
    net.Output(y);
    LoadedNet run(net);
    // No input is written beforehand: the expected boxes depend on the shapes of the two inputs
    // and not on their values.
    ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
    const Dense<float> out = run.Read<float>(y);

    const PriorBoxOptions& o = c.options;
    // Zero in an option means that the value is derived: the image size from the second input, the
    // step from image size over cell count.
    const double image_h = o.image_h ? o.image_h : c.image.h, image_w = o.image_w ? o.image_w : c.image.w;
    const double step_h = o.step_h ? o.step_h : image_h / c.features.h;
    const double step_w = o.step_w ? o.step_w : image_w / c.features.w;
    std::vector<float> boxes, variances;
    // Rows are the outer loop and columns the inner one, with all boxes of a cell together. The
    // comparison is by position, so this nesting must match the layer's.
    for (int h = 0; h < c.features.h; ++h) {
      for (int w = 0; w < c.features.w; ++w) {
        for (const double v :
             CellBoxes(o, step_w * (w + o.center_offset), step_h * (h + o.center_offset), image_w, image_h)) {
          boxes.push_back(static_cast<float>(v));
          // The count before the push is the position of the new value, so its remainder by 4
          // picks the variance of xmin, ymin, xmax or ymax in turn. A single variance serves all
          // four.
          variances.push_back(o.variances[o.variances.size() == 1 ? 0 : variances.size() % 4]);
        }
      }
    }
    // The height counts numbers, not boxes: the first case has 6 cells with 2 boxes of 4 values,
    // so 48. The item count stays 1 even in the third case, whose feature map has two items.
    ASSERT_EQ(out.dims, (Dims{1, 2, static_cast<int32_t>(boxes.size()), 1}));
    // The first channel holds the boxes, compared with a tolerance because the expected ones were
    // computed in double precision. The second holds the variances, which are passed through and
    // must match exactly.
    EXPECT_THAT(std::vector(out.values.begin(), out.values.begin() + boxes.size()),
                Pointwise(FloatNear(1e-6f), boxes));
    EXPECT_EQ(std::vector(out.values.begin() + boxes.size(), out.values.end()), variances);
  }
}

TEST(PriorBox, RefusesCountsThatOverrunTheOutput) {
  enum Fault { kBytes, kInPlace, kFewerPerCell, kTooManyRatios, kMissingMaximum };
  // The statuses are given as plain numbers and compared with the cast result of Forward. A wrong
  // output type or shared buffer gives one status, inconsistent counts the other.
  for (const auto& [fault, status] :
       {std::pair{kBytes, 101}, std::pair{kInPlace, 101}, std::pair{kFewerPerCell, 2},
        std::pair{kTooManyRatios, 2}, std::pair{kMissingMaximum, 2}}) {
    NetWriter net;
    const Value features = net.Input({1, 1, 2, 2}), image = net.Input({1, 1, 16, 16});
    const Value y = PriorBox(features, image, {.min_sizes = {4, 6}, .max_sizes = {8, 9}});
    net.Output(y);
    LoadedNet run(net);
    // The faults are set in the loaded net, after the writer has sized the output from consistent
    // options.
    auto& p = run.params<PriorBoxLayerParams>(y);
    if (fault == kBytes) run.tensor(y).type = DataTypeCode::kUint8;
    if (fault == kInPlace) run.tensor(features).data = run.tensor(y).data.get();
    // Two minimum and two maximum sizes already make 4 boxes a cell, so a count of 3 would leave
    // the output too small for what the sizes produce.
    if (fault == kFewerPerCell) p.boxes_per_cell = 3;
    if (fault == kTooManyRatios) p.aspect_ratios.count = 31;
    // With one maximum left, the second minimum size has no partner at its index.
    if (fault == kMissingMaximum) p.max_sizes.count = 1;
    // Whatever a refused run prints is captured and dropped. The capture has to be closed in the
    // same pass, since stdout can be captured once at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), status) << fault;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.Untouched(y)) << fault;
  }
}

// A feature map without cells has no boxes: nothing is written, whatever the output holds.
TEST(PriorBox, WritesNothingForAnEmptyFeatureMap) {
  for (const Dims cells : {Dims{1, 1, 0, 3}, Dims{1, 1, 2, 0}}) {
    NetWriter net;
    const Value features = net.Input({1, 1, 2, 3}), image = net.Input({1, 1, 16, 16});
    const Value y = PriorBox(features, image, {.min_sizes = {4}});
    net.Output(y);
    LoadedNet run(net);
    // The net is built with a real 2 by 3 map and emptied after loading. The output height is set
    // to 0 to agree with it, while its buffer keeps its planned size and can show a stray write.
    run.tensor(features).dims = cells;
    run.tensor(y).dims.h = 0;
    EXPECT_EQ(run.Forward(y), KivoStatus::kOk);
    EXPECT_TRUE(run.Untouched(y));
  }
}

// A network of P priors and C classes whose inputs the test writes as it likes.
struct Detector {
  // For each prior there are four offsets and one score per class. The prior input has the layout
  // PriorBox writes: one channel of boxes, one of variances, each four numbers a prior.
  Detector(int priors, const DetectionOptions& options)
      : location(net.Input({1, 4 * priors, 1, 1})),
        confidence(net.Input({1, priors * options.classes, 1, 1})),
        prior(net.Input({1, 2, 4 * priors, 1})),
        y(DetectionOutput(location, confidence, prior, options)) {
    net.Output(y);
  }

  // Rows of seven; `boxes` and `variances` four for each prior.
  std::vector<float> Run(const std::vector<float>& offsets, const std::vector<float>& scores,
                         const std::vector<float>& boxes, std::vector<float> variances = {},
                         KivoStatus status = KivoStatus::kOk, uint32_t build = kEngineVersion.build) {
    // Variances of 1 leave the offsets unscaled. Tests with zero offsets can omit them, because
    // the decoded box is then the prior itself.
    if (variances.empty()) variances.assign(boxes.size(), 1);
    std::vector<float> priors = boxes;
    priors.insert(priors.end(), variances.begin(), variances.end());
    LoadedNet run(net, CpuTarget(), Guarded(build));
    const Dense<float> out = RunLayer<float>(
        run, y, {location, confidence, prior},
        std::vector{Dense<float>(location.dims(), offsets), Dense<float>(confidence.dims(), scores),
                    Dense<float>(prior.dims(), priors)},
        status);
    return out.values;
  }

  // The net must stay declared before the values and y after its inputs: members are initialised
  // in declaration order, and the initialisers call net.Input and then read the three inputs.
  NetWriter net;
  Value location, confidence, prior, y;
};

// A row is item, label, score and the four corners, which is why the tests step through the output
// by seven.
std::vector<float> Row(float item, float label, float score, std::vector<float> box) {
  std::vector<float> row = {item, label, score};
  row.insert(row.end(), box.begin(), box.end());
  return row;
}

TEST(DetectionOutput, DecodesOffsetsAgainstThePriors) {
  Detector detector(1, {.keep_top_k = 1});
  const std::vector<float> l = {1, -1, 0.5f, -0.5f}, prior = {0.2f, 0.2f, 0.6f, 0.6f},
                           v = {0.1f, 0.1f, 0.2f, 0.2f};
  // The prior has its centre at 0.4 and sides of 0.4. The first two variances scale the shift of
  // the centre as a share of the side, giving 0.44 and 0.36; the last two scale the exponent of
  // the size, giving 0.4 * exp(0.1), about 0.442, and 0.4 * exp(-0.1), about 0.362.
  const double cx = 0.4 + 0.4 * 0.1 * l[0], cy = 0.4 + 0.4 * 0.1 * l[1];
  const double w = 0.4 * std::exp(0.2 * l[2]), h = 0.4 * std::exp(0.2 * l[3]);
  const std::vector<float> out = detector.Run(l, {0.1f, 0.9f}, prior, v);
  EXPECT_THAT(out, Pointwise(FloatNear(1e-6f), Row(0, 1, 0.9f,
                                                   {float(cx - w / 2), float(cy - h / 2), float(cx + w / 2),
                                                    float(cy + h / 2)})));
}

// Zero offsets decode to the priors themselves.
TEST(DetectionOutput, ReturnsThePriorsOfPriorBoxForZeroOffsets) {
  NetWriter net;
  const Value features = net.Input({1, 1, 2, 2}), image = net.Input({1, 1, 32, 32});
  // The priors go straight from one layer into the other, so the two must agree on layout. Four
  // cells of 16 pixels have centres at 8 and 24; a box of 8 there spans 4 to 12 of 32, or 0.125 to
  // 0.375.
  const Value priors = PriorBox(features, image, {.min_sizes = {8}, .variances = {0.1f, 0.1f, 0.2f, 0.2f}});
  const Value location = net.Input({1, 16, 1, 1}), confidence = net.Input({1, 8, 1, 1});
  const Value y = DetectionOutput(location, confidence, priors, {.keep_top_k = 4});
  net.Output(y);
  LoadedNet run(net);
  ASSERT_EQ(run.Run(Dense<float>(features.dims()), Dense<float>(image.dims()), Dense<float>(location.dims()),
                    Dense<float>(confidence.dims(), {0, 0.5f, 0, 0.7f, 0, 0.6f, 0, 0.8f})),
            KivoStatus::kOk);
  std::vector<float> expected;
  for (const auto& [prior, score] :
       {std::pair{3, 0.8f}, std::pair{1, 0.7f}, std::pair{2, 0.6f}, std::pair{0, 0.5f}}) {
    // Priors run along the rows of cells, so the remainder by 2 is the column and the integer
    // quotient the row. Prior 3, with the best score, starts at 0.5 + 0.125 both ways.
    const float x = (prior % 2) * 0.5f, top = (prior / 2) * 0.5f;
    const std::vector<float> row = Row(0, 1, score, {x + 0.125f, top + 0.125f, x + 0.375f, top + 0.375f});
    expected.insert(expected.end(), row.begin(), row.end());
  }
  EXPECT_THAT(run.Output<float>().values, Pointwise(FloatNear(1e-6f), expected));
}

// Boxes (0, 0, 3, 1) and (1, 0, 4, 1) overlap by 2 / 4; (2, 0, 3, 1) touches (3, 0, 4, 1) only at an edge.
// Two empty boxes, apart or not, overlap by 0 / 0, which no threshold lets through.
TEST(DetectionOutput, SuppressesOnlyWhatOverlapsTooMuch) {
  const std::vector<float> half = {0, 0, 3, 1, 1, 0, 4, 1}, edge = {2, 0, 3, 1, 3, 0, 4, 1};
  const std::vector<float> empty_apart = {0, 0, 0, 0, 5, 5, 5, 5}, empty_same = {2, 2, 2, 2, 2, 2, 2, 2};
  const std::vector<float> scores = {0, 0.9f, 0, 0.8f};
  // An overlap equal to the threshold is kept: 0.5 passes at 0.5 and fails at 0.45. Together with
  // the empty boxes this fixes the form of the test: a box stays if its overlap is at most the
  // threshold, which is false for NaN. Suppressing on a greater overlap instead would keep those
  // boxes.
  const struct {
    const std::vector<float>& boxes;
    float threshold;
    size_t rows;
  } cases[] = {
      {half, 0.5f, 2}, {half, 0.45f, 1}, {edge, 0.01f, 2}, {empty_apart, 0.5f, 1}, {empty_same, 0.99f, 1}};
  for (const auto& c : cases) {
    Detector detector(2, {.nms_threshold = c.threshold, .keep_top_k = 2});
    const std::vector<float> out = detector.Run(std::vector<float>(8), scores, c.boxes);
    std::vector<float> expected = Row(0, 1, 0.9f, {c.boxes[0], c.boxes[1], c.boxes[2], c.boxes[3]});
    if (c.rows == 2) {
      const std::vector<float> second = Row(0, 1, 0.8f, {c.boxes[4], c.boxes[5], c.boxes[6], c.boxes[7]});
      expected.insert(expected.end(), second.begin(), second.end());
    } else {
      // The output has room for keep_top_k = 2 rows, and a row without a detection is zero.
      expected.resize(14);
    }
    EXPECT_EQ(out, expected) << &c - cases;
  }
}

TEST(DetectionOutput, TakesTheAreasAtTheirExactOffset) {
  // Areas planned for two candidates; with one, they start 4 bytes into that space.
  Detector detector(2, {.nms_threshold = 0.5f, .keep_top_k = 2});
  LoadedNet run(detector.net, CpuTarget(), Guarded(kEngineVersion.build));
  // Lowered after loading, this leaves the best candidate alone while the scratch space is still
  // the one planned for two.
  run.params<DetectionOutputLayerParams>(detector.y).nms_top_k = 1;
  auto& env = run.node(detector.y).env<TwoScratchEnv>();
  // Two areas of 4 bytes take 8. One area at offset 4 ends exactly there, so rounding the offset
  // up to a coarser alignment would push it out of the space.
  env.second_scratch = env.second_scratch + 4;
  const std::vector<float> boxes = {0, 0, 3, 1, 1, 0, 4, 1};
  std::vector<float> priors = boxes;
  priors.insert(priors.end(), 8, 1.0f);
  const Dense<float> out =
      RunLayer<float>(run, detector.y, {detector.location, detector.confidence, detector.prior},
                      std::vector{Dense<float>(detector.location.dims(), std::vector<float>(8)),
                                  Dense<float>(detector.confidence.dims(), {0, 0.9f, 0, 0.8f}),
                                  Dense<float>(detector.prior.dims(), priors)});
  std::vector<float> expected = Row(0, 1, 0.9f, {0, 0, 3, 1});
  expected.resize(14);
  EXPECT_EQ(out.values, expected);
}

// Three classes and two priors, all apart. The background class 0 has the best scores.
TEST(DetectionOutput, KeepsTheBestOfEachClassOrderedByScore) {
  const std::vector<float> boxes = {0, 0, 1, 1, 2, 2, 3, 3};
  // Scores are grouped by prior, three classes each: prior 0 has 0.99, 0.3 and 0.6, prior 1 has
  // 0.98, 0.7 and 0.4. The columns of class 0 must not appear in the output.
  const std::vector<float> scores = {0.99f, 0.3f, 0.6f, 0.98f, 0.7f, 0.4f};
  const std::vector<float> a = {0, 0, 1, 1}, b = {2, 2, 3, 3};
  const struct {
    // top_k limits the candidates within a class, keep the rows over all classes. With top_k 1,
    // class 1 keeps 0.7 and class 2 keeps 0.6; with keep 1, the 0.7 alone remains.
    int32_t top_k, keep;
    std::vector<std::vector<float>> rows;
  } cases[] = {
      {2, 4, {Row(0, 1, 0.7f, b), Row(0, 2, 0.6f, a), Row(0, 2, 0.4f, b), Row(0, 1, 0.3f, a)}},
      {1, 4, {Row(0, 1, 0.7f, b), Row(0, 2, 0.6f, a)}},
      {2, 1, {Row(0, 1, 0.7f, b)}},
  };
  for (const auto& c : cases) {
    Detector detector(2, {.classes = 3, .nms_top_k = c.top_k, .keep_top_k = c.keep});
    std::vector<float> expected(7 * c.keep);
    for (size_t r = 0; r < c.rows.size(); ++r)
      std::copy(c.rows[r].begin(), c.rows[r].end(), expected.begin() + 7 * r);
    EXPECT_EQ(detector.Run(std::vector<float>(8), scores, boxes), expected) << &c - cases;
    EXPECT_EQ(detector.Run(std::vector<float>(8), scores, boxes, {}, KivoStatus::kOk, 44), expected)
        << &c - cases;
  }
}

// The partition sort puts equal scores in an order of its own: here the classes come out reversed.
TEST(DetectionOutput, SortsEqualScoresByItsPartition) {
  Detector detector(1, {.classes = 4, .keep_top_k = 3});
  const std::vector<float> out = detector.Run(std::vector<float>(4), {0, 0.5f, 0.5f, 0.5f}, {0, 0, 1, 1});
  // Labels sit at index 1 of each row of seven. The order of ties is part of the expected result,
  // so replacing the sort with a stable one could change it.
  EXPECT_EQ((std::vector{out[1], out[8], out[15]}), (std::vector<float>{3, 2, 1}));
}

// Item n takes its priors from item n of the prior input; a prior input of one item serves every item.
TEST(DetectionOutput, WritesEveryItemOfABatch) {
  for (const int32_t prior_items : {1, 2}) {
    SCOPED_TRACE(prior_items);
    NetWriter net;
    const Value location = net.Input({2, 4, 1, 1}), confidence = net.Input({2, 2, 1, 1});
    const Value prior = net.Input({prior_items, 2, 4, 1});
    // The layer's own shape has one item; the operator serves any number.
    const Value y =
        AddLayer(LayerCode::kDetectionOutput, {{location, confidence, prior}, {}, {}, Dims{2, 1, 1, 7}},
                 [](DetectionOutputLayerParams& p) {
                   p.class_count = 2;
                   p.keep_top_k = 1;
                   // A threshold of 0 is refused, as the last test shows. This one lies below both
                   // scores, 0.5 and 0.25, so each item yields a row.
                   p.confidence_threshold = 0.1f;
                 });
    net.Output(y);
    LoadedNet run(net);
    // One item of priors is a box followed by its four variances. The offsets are zero, so each
    // detection shows directly which prior box it was given.
    std::vector<float> priors = {0, 0, 1, 1, 1, 1, 1, 1};
    if (prior_items == 2) priors.insert(priors.end(), {2, 3, 4, 5, 1, 1, 1, 1});
    const Dense<float> out = RunLayer<float>(
        run, y, {location, confidence, prior},
        std::vector{Dense<float>(location.dims()), Dense<float>(confidence.dims(), {0, 0.5f, 0, 0.25f}),
                    Dense<float>(prior.dims(), priors)});
    const std::vector<float> second_box =
        prior_items == 2 ? std::vector<float>{2, 3, 4, 5} : std::vector<float>{0, 0, 1, 1};
    // The first number of a row is the item it belongs to, here 0 and then 1, and each item fills
    // its own keep_top_k rows.
    const std::vector<float> first = Row(0, 1, 0.5f, {0, 0, 1, 1}), second = Row(1, 1, 0.25f, second_box);
    std::vector<float> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(out.values, expected);
  }
}

// No class (a negative count) or no candidate to suppress (a negative top-k) leaves the output zeroed.
TEST(DetectionOutput, RefusesBadThresholdsAndShortTensors) {
  enum Fault {
    kNone,
    kNoKeep,
    kConfidence0,
    kConfidence1,
    kNms1,
    kTopK,
    kNoClass,
    kFewScores,
    kShortOutput,
    kBytes,
    kNoScores,
    kNoPriors,
    kShortPriors
  };
  const struct {
    Fault fault;
    int status;
    // A zeroed output counts as written. The status, whether the output changed and whether it is
    // all zero are checked separately, because a negative count succeeds and clears the output
    // while a refusal leaves it alone.
    bool written;
    bool zeroed = false;
    const char* line = "";
  } cases[] = {{kNone, 0, true},
               {kNoKeep, 0, true, true},
               {kConfidence0, 2, false, false, "fConfidenceThreshold"},
               {kConfidence1, 2, false, false, "fConfidenceThreshold"},
               {kNms1, 2, false, false, "fNmsThreshold"},
               {kTopK, 0, true, true},
               {kNoClass, 0, true, true},
               {kFewScores, 2, false},
               {kShortOutput, 2, false},
               {kBytes, 2, false, false, "is not supported in detectionouput"},
               {kNoScores, 2, false, false, "Error: mf_Kivo_DetectionOutput_C_FL."},
               {kNoPriors, 2, false, false, "Error: mf_Kivo_DetectionOutput_C_FL."},
               {kShortPriors, 2, false}};
  for (const auto& c : cases) {
    Detector detector(2, {});
    LoadedNet run(detector.net);
    auto& p = run.params<DetectionOutputLayerParams>(detector.y);
    if (c.fault == kNoKeep) p.keep_top_k = -1;
    if (c.fault == kConfidence0) p.confidence_threshold = 0;
    if (c.fault == kConfidence1) p.confidence_threshold = 1;
    if (c.fault == kNms1) p.nms_threshold = 1;
    if (c.fault == kTopK) p.nms_top_k = -1;
    if (c.fault == kNoClass) p.class_count = -2;
    // Three classes for two priors need 6 scores, and the confidence input was built for two
    // classes and holds 4.
    if (c.fault == kFewScores) p.class_count = 3;
    // Eleven rows need 77 values, more than the output planned from the default options has.
    if (c.fault == kShortOutput) p.keep_top_k = 11;
    if (c.fault == kBytes) run.tensor(detector.y).type = DataTypeCode::kUint8;
    run.Write(detector.location, Dense<float>(detector.location.dims()));
    run.Write(detector.confidence, Dense<float>(detector.confidence.dims(), 0.5f));
    run.Write(detector.prior, Dense<float>(detector.prior.dims(), 1));
    // These faults come after the writes because filling an input needs its buffer and its full
    // shape.
    if (c.fault == kNoScores) run.tensor(detector.confidence).data = nullptr;
    if (c.fault == kNoPriors) run.tensor(detector.prior).data = nullptr;
    if (c.fault == kShortPriors) run.tensor(detector.prior).dims.n = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(detector.y)), c.status) << c.fault;
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(c.line)) << c.fault;
    EXPECT_EQ(run.Untouched(detector.y), !c.written) << c.fault;
    if (c.zeroed) {
      const std::vector<float> zeroed = run.Read<float>(detector.y).values;
      EXPECT_EQ(std::ranges::count(zeroed, 0.0f), std::ssize(zeroed));
    }
  }
}

}  // namespace
}  // namespace zeltora::nn

// Temporal layers: the frame rate of a layer and the layer for a wanted rate, the bytes per
// layer and their shares, the encode's plan, the probe ceiling, routing by layer and the gap
// test, over synthetic packet runs (the encoder as built writes one layer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "viewer_encodes/webrtc_encodes_layers.h"

namespace webrtc_encodes_layers_test {

using namespace webrtc_encodes;

// One frame as the encoder hands it over.
video::packet_raw_generic frame(std::int64_t index, int layer, int layers, bool idr = false) {
  video::packet_raw_generic p{std::vector<std::uint8_t>(16, 0), index, idr};
  p.layer_id = layer;
  p.layer_count = layers;
  return p;
}

// Statistics that have seen one frame of this many layers, so they use the model's shares.
layer_stats_t model_stats(int layers) {
  layer_stats_t s;
  s.add(0, layers, 1000, true);
  return s;
}

TEST(WebrtcEncodesLayers, LayerFrameRates) {
  struct case_t {
    int fps;
    int layers;
    int layer;
    int layer_fps;
  };
  const case_t cases[] = {
      {60, 1, 0, 60}, {5, 4, 0, 1},    {60, 3, 2, 60}, {60, 3, 1, 30}, {60, 3, 0, 15},
      {60, 3, 7, 60}, {60, 3, -1, 15}, {60, 8, 0, 7},  {60, 0, 0, 60}, {0, 3, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layer_fps(c.fps, c.layers, c.layer), c.layer_fps)
        << c.fps << " fps, " << c.layers << " layers, layer " << c.layer;
  }
}

TEST(WebrtcEncodesLayers, LayerForWantedRate) {
  struct case_t {
    int fps;
    int layers;
    int wanted;
    int layer;
  };
  const case_t cases[] = {
      {60, 4, 20, 1}, {60, 3, 20, 0}, {60, 8, 0, 3},   {60, 1, 30, 0}, {60, 1, 0, 0},
      {60, 2, 60, 1}, {60, 2, 59, 0}, {60, 3, 30, 1},  {60, 3, 60, 2}, {60, 4, 15, 1},
      {60, 4, 14, 0}, {60, 4, 30, 2}, {60, 4, 100, 3}, {0, 3, 1, 2},   {60, 3, -3, 2},
      {1, 4, 1, 3},   {2, 4, 1, 2},   {60, 8, 20, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layer_for_fps(c.fps, c.layers, c.wanted), c.layer)
        << c.fps << " fps, " << c.layers << " layers, wanted " << c.wanted;
  }
}

TEST(WebrtcEncodesLayers, LayersPerCodec) {
  struct case_t {
    int codec;
    int wanted;
    int layers;
  };
  const case_t cases[] = {
      {0, 3, 3}, {1, 3, 1}, {0, 0, 1}, {7, 3, 1}, {2, 4, 1}, {-1, 3, 1}, {0, 4, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temporal_layers_for(c.codec, c.wanted), c.layers) << c.codec << " " << c.wanted;
  }
}

TEST(WebrtcEncodesLayers, ModelShares) {
  struct case_t {
    int layers;
    std::vector<double> shares; // layers 0..top
  };
  const case_t cases[] = {
      {1, {1.0}},
      {2, {2.0 / 3, 1.0}},
      {3, {3.0 / 7, 5.0 / 7, 1.0}},
      {4, {4.0 / 15, 7.0 / 15, 11.0 / 15, 1.0}},
  };
  for (const auto& c : cases) {
    const auto s = model_stats(c.layers);
    EXPECT_EQ(s.layers(), c.layers);
    for (std::size_t n = 0; n < c.shares.size(); ++n) {
      EXPECT_DOUBLE_EQ(s.share(static_cast<int>(n)), c.shares[n]) << c.layers << " layers, " << n;
    }
    EXPECT_DOUBLE_EQ(s.share(-1), c.shares[0]);
    EXPECT_DOUBLE_EQ(s.share(9), 1.0);
  }
  EXPECT_EQ(layer_stats_t{}.share(0), 1.0);
}

TEST(WebrtcEncodesLayers, MeasuredShares) {
  // Two layers, alternating base frames of 3000 bytes and upper frames of 1000.
  layer_stats_t s;
  std::vector<int> sizes;
  for (int i = 0; i < 8; ++i) {
    const int size = i % 2 == 0 ? 3000 : 1000;
    s.add(i % 2, 2, static_cast<std::uint64_t>(size), false);
    sizes.push_back(size);
    if (i < 7) {
      // Fewer than 8 frames counted: still the model's share.
      EXPECT_DOUBLE_EQ(s.share(0), 2.0 / 3) << i;
    }
  }
  // A plain reference: frame t weighs 0.985 to the number of frames counted after it.
  double base = 0.0;
  double total = 0.0;
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    const double weight = std::pow(0.985, static_cast<double>(sizes.size() - 1 - t));
    total += weight * sizes[t];
    base += t % 2 == 0 ? weight * sizes[t] : 0.0;
  }
  EXPECT_NEAR(s.share(0), base / total, 1e-12);
  EXPECT_EQ(s.samples, 8);

  // Key frames never count, and the count stops at 2 << layers.
  const auto before = s;
  s.add(0, 2, 500000, true);
  EXPECT_EQ(s.samples, before.samples);
  EXPECT_EQ(s.bytes, before.bytes);
  for (int i = 0; i < 100; ++i) {
    s.add(i % 2, 2, 1000, false);
  }
  EXPECT_EQ(s.samples, 8);

  // A new layer count starts over from the model.
  s.add(1, 3, 1000, false);
  EXPECT_EQ(s.layers(), 3);
  EXPECT_EQ(s.samples, 1);
  EXPECT_DOUBLE_EQ(s.share(0), 3.0 / 7);
  EXPECT_DOUBLE_EQ(s.share(1), 5.0 / 7);

  // Frames without layers are not counted, and they make the encode a one-layer one.
  s.add(0, 1, 1000, false);
  EXPECT_EQ(s.layers(), 1);
  EXPECT_EQ(s.samples, 0);
  EXPECT_EQ(s.share(0), 1.0);
}

TEST(WebrtcEncodesLayers, EmptyLowerLayersFallBackToTheModel) {
  layer_stats_t s;
  for (int i = 0; i < 40; ++i) {
    s.add(2, 3, 2000, false);
  }
  ASSERT_EQ(s.samples, 16);
  EXPECT_DOUBLE_EQ(s.share(0), 3.0 / 7);
  EXPECT_DOUBLE_EQ(s.share(1), 5.0 / 7);
  // With the upper layer empty instead, the measured share is all of it.
  layer_stats_t b;
  for (int i = 0; i < 40; ++i) {
    b.add(i % 2, 3, 2000, false);
  }
  EXPECT_DOUBLE_EQ(b.share(1), 1.0);
  EXPECT_GT(b.share(0), 0.45);
  EXPECT_LT(b.share(0), 0.55);
}

TEST(WebrtcEncodesLayers, Plans) {
  struct case_t {
    const char* what;
    int layers;
    std::vector<member_rate_t> members;
    int max_kbps;
    layer_plan_t plan;
  };
  const case_t cases[] = {
      {"no members", 3, {}, 6000, {0, {}}},
      {"one layer: the slowest member's rate", 1, {{3000}, {8000}}, 6000, {3000, {3, 3}}},
      {"one layer within the maximum", 1, {{9000}}, 6000, {6000, {3}}},
      {"no maximum", 1, {{9000}}, 0, {9000, {3}}},
      // The slow member's frame-rate cap of 30 puts it on layer 1 of three; the plan is the
      // fast member's need, held to what the slow one's lowest layer still carries.
      {"a capped slow member drops to the base layer",
       3,
       {{9000}, {2000, 30}},
       20000,
       {4666, {3, 0}}},
      {"the maximum holds the plan", 3, {{9000}, {2000, 30}}, 4000, {4000, {3, 0}}},
      {"a cap of a quarter of the rate", 3, {{10000, 15}}, 20000, {20000, {0}}},
      {"every member fast", 3, {{9000}, {9500}}, 20000, {9500, {1, 3}}},
      // Two layers, one member, maximum 5000: staying needs 1.0 times, climbing 1.15 times.
      {"at the top keeps it at exactly the rate", 2, {{5000, 0, 3}}, 5000, {5000, {3}}},
      {"at the top, just short", 2, {{4999, 0, 3}}, 5000, {4999, {3}}},
      {"climbing with 15 % headroom", 2, {{5760, 0, 0}}, 5000, {5000, {3}}},
      {"climbing without it", 2, {{5740, 0, 0}}, 5000, {5000, {0}}},
      {"layer 1 of two is the top", 2, {{5740, 0, 1}}, 5000, {5000, {3}}},
  };
  for (const auto& c : cases) {
    const auto p = plan_layers(c.members, 60, model_stats(c.layers), c.max_kbps);
    EXPECT_EQ(p, c.plan) << c.what << ": got " << p.kbps << " kbps, layers "
                         << testing::PrintToString(p.layers);
  }
}

TEST(WebrtcEncodesLayers, ClimbingALowerLayerNeedsHeadroom) {
  // Three layers; the slowest member's link sets the rate: 3000 ÷ 5/7 = 4200 kbps, of which
  // layers 0 and 1 carry 3000. A member carrying 3200 keeps layer 1 but cannot climb to it
  // (1.15 × 3000 = 3450); with 3500 it climbs.
  const auto stats = model_stats(3);
  const std::vector<member_rate_t> stay{{3000, 0, 0}, {3200, 0, 1}, {20000}};
  const auto a = plan_layers(stay, 60, stats, 20000);
  EXPECT_EQ(a.kbps, 4200);
  EXPECT_EQ(a.layers, (std::vector<int>{0, 1, 3}));
  const std::vector<member_rate_t> climb{{3000, 0, 0}, {3200, 0, 0}, {20000}};
  EXPECT_EQ(plan_layers(climb, 60, stats, 20000).layers, (std::vector<int>{0, 0, 3}));
  const std::vector<member_rate_t> roomy{{3000, 0, 0}, {3500, 0, 0}, {20000}};
  EXPECT_EQ(plan_layers(roomy, 60, stats, 20000).layers, (std::vector<int>{0, 1, 3}));
  // The top member's current layer (all) keeps it on top at the plan's rate.
  const std::vector<member_rate_t> top{{3000, 0, 0}, {4200, 0, 3}};
  EXPECT_EQ(plan_layers(top, 60, stats, 20000).layers, (std::vector<int>{0, 3}));
}

TEST(WebrtcEncodesLayers, ProbeCeilings) {
  struct case_t {
    int layers;
    int layer;
    int fps_layer;
    int ceiling;
  };
  // Encode at 6000 kbps; three layers carry 3/7, 5/7 and all of it.
  const case_t cases[] = {
      {1, 0, 0, 0},    {3, 0, 0, 3215}, {3, 0, 2, 4929},  {3, 1, 2, 6900}, {3, 1, 1, 5358},
      {3, 2, 2, 7500}, {3, 5, 2, 7500}, {3, -1, 2, 4929}, {2, 0, 1, 6900},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe_ceiling_kbps(6000, model_stats(c.layers), c.layer, c.fps_layer), c.ceiling)
        << c.layers << " layers, layer " << c.layer << ", rate layer " << c.fps_layer;
  }
}

TEST(WebrtcEncodesLayers, RoutingAThreeLayerRun) {
  // Layer ids of a three-layer encode in frame order: 0 2 1 2 0 2 1 2 ...
  const int pattern[] = {0, 2, 1, 2};
  struct member_t {
    int wanted;
    route_t state;
    std::vector<std::int64_t> got;
    std::vector<std::int64_t> previous;
  };
  std::vector<member_t> members{{0, {}, {}, {}}, {1, {}, {}, {}}, {3, {}, {}, {}}};
  for (std::int64_t i = 0; i < 8; ++i) {
    const auto p = frame(i, pattern[i % 4], 3);
    for (auto& m : members) {
      if (const auto prev = route(m.state, m.wanted, false, p)) {
        m.got.push_back(i);
        m.previous.push_back(*prev);
      }
    }
  }
  EXPECT_EQ(members[0].got, (std::vector<std::int64_t>{0, 4}));
  EXPECT_EQ(members[0].previous, (std::vector<std::int64_t>{-1, 0}));
  EXPECT_EQ(members[1].got, (std::vector<std::int64_t>{0, 2, 4, 6}));
  EXPECT_EQ(members[1].previous, (std::vector<std::int64_t>{-1, 0, 2, 4}));
  EXPECT_EQ(members[2].got, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(members[2].previous, (std::vector<std::int64_t>{-1, 0, 1, 2, 3, 4, 5, 6}));
}

TEST(WebrtcEncodesLayers, PacketsWithoutLayersReachEveryMember) {
  for (const int layers : {0, 1}) {
    for (const int wanted : {0, 1, 3}) {
      route_t state;
      for (std::int64_t i = 0; i < 4; ++i) {
        // Even a layer id the member does not want passes when the encode has no layers.
        const auto prev = route(state, wanted, false, frame(i, 2, layers));
        ASSERT_TRUE(prev) << layers << " layers, wanted " << wanted << ", frame " << i;
        EXPECT_EQ(*prev, i - 1);
      }
    }
  }
}

TEST(WebrtcEncodesLayers, ClimbingWaitsForABaseFrameAndDroppingIsAtOnce) {
  route_t state{0, -1};
  // Wants every layer from the second frame on, which is layer 2.
  EXPECT_TRUE(route(state, 0, false, frame(0, 0, 3)));
  EXPECT_FALSE(route(state, 3, false, frame(1, 2, 3)));
  EXPECT_FALSE(route(state, 3, false, frame(2, 1, 3)));
  EXPECT_FALSE(route(state, 3, false, frame(3, 2, 3)));
  EXPECT_EQ(route(state, 3, false, frame(4, 0, 3)), std::optional<std::int64_t>{0});
  EXPECT_EQ(route(state, 3, false, frame(5, 2, 3)), std::optional<std::int64_t>{4});
  // Dropping to the base layer takes effect on the very next packet.
  EXPECT_FALSE(route(state, 0, false, frame(6, 1, 3)));
  EXPECT_EQ(state.layer, 0);
  EXPECT_EQ(route(state, 0, false, frame(8, 0, 3)), std::optional<std::int64_t>{5});
}

TEST(WebrtcEncodesLayers, PausedMembersGetNothingAndSeeAGapAfter) {
  route_t state;
  ASSERT_TRUE(route(state, 3, false, frame(0, 0, 1)));
  ASSERT_TRUE(route(state, 3, false, frame(1, 0, 1)));
  EXPECT_FALSE(route(state, 3, true, frame(2, 0, 1)));
  EXPECT_FALSE(route(state, 3, true, frame(3, 0, 1)));
  EXPECT_EQ(state.last, -1);
  const auto prev = route(state, 3, false, frame(4, 0, 1));
  ASSERT_TRUE(prev);
  EXPECT_EQ(*prev, -1);
  // The viewer last saw frame 1, and the packet says its predecessor was -1: a gap.
  auto p = frame(4, 0, 1);
  p.fanout_tag = *prev;
  EXPECT_TRUE(frame_gap(1, p));
}

TEST(WebrtcEncodesLayers, FrameGaps) {
  struct case_t {
    std::optional<std::int64_t> last;
    std::int64_t index;
    bool idr;
    std::optional<std::int64_t> previous;
    bool gap;
  };
  const case_t cases[] = {
      {std::nullopt, 9, false, std::nullopt, false},
      {5, 10, true, std::nullopt, false},
      {5, 10, true, 3, false},
      {5, 9, false, 5, false},
      {5, 9, false, 4, true},
      {5, 9, false, -1, true},
      {5, 6, false, std::nullopt, false},
      {5, 7, false, std::nullopt, true},
      {5, 5, false, std::nullopt, true},
      {std::numeric_limits<std::int64_t>::max(), 0, false, std::nullopt, true},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), false,
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto p = frame(c.index, 0, 1, c.idr);
    p.fanout_tag = c.previous;
    EXPECT_EQ(frame_gap(c.last, p), c.gap)
        << "last " << c.last.value_or(-99) << " frame " << c.index << " idr " << c.idr
        << " previous " << c.previous.value_or(-99);
  }
}

} // namespace webrtc_encodes_layers_test

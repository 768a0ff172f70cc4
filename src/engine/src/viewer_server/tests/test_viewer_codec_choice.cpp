// The codec answered to a browser: offers this machine's headless Chromium made (recorded once
// by tests/offers/record_offers.html), and the edge cases of the choice as small offers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "viewer_rtc/rtc_sdp.h"
#include "viewer_server/viewer_codec_choice.h"

namespace viewer_codec_choice_test {

using namespace webrtc_viewer;
using viewer_rtc::offer_section_t;

// The sections of an offer the reader takes; none of one it refuses.
std::vector<offer_section_t> offer_sections(std::string_view sdp) {
  return viewer_rtc::parse_offer(sdp).value_or(std::vector<offer_section_t>{});
}

std::string offer_text(const std::string& name) {
  std::ifstream in(std::string(TF_SOURCE_DIR) + "/src/engine/src/viewer_server/tests/offers/" +
                   name + ".sdp");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const offer_section_t* first_of(const std::vector<offer_section_t>& sections,
                                std::string_view media) {
  for (const auto& s : sections) {
    if (s.kind == media) {
      return &s;
    }
  }
  return nullptr;
}

const std::string main_31 =
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f";

TEST(ViewerCodecChoice, ChromiumsOwnOffers) {
  struct case_t {
    const char* offer;
    bool hevc_allowed;
    bool av1_allowed;
    codec_choice_t video;
  };
  const case_t cases[] = {
      // VP8 first; among H.264 of packetization mode 1 Main wins over Baseline, and the
      // 4:4:4 profile (f4) is none we rank.
      {"recvonly", true, true, {116, main_31, codec_h264}},
      {"sendrecv", false, false, {116, main_31, codec_h264}},
      {"vp9_first", true, true, {116, main_31, codec_h264}},
      {"h264_first", false, false, {116, main_31, codec_h264}},
      {"av1_first", true, true, {45, "level-idx=5;profile=0;tier=0", codec_av1}},
      {"av1_first", true, browser_av1_allowed, {116, main_31, codec_h264}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offer);
    const std::string sdp = offer_text(c.offer);
    ASSERT_FALSE(sdp.empty());
    const auto sections = offer_sections(sdp);
    ASSERT_EQ(sections.size(), 3u);
    const offer_section_t* video = first_of(sections, "video");
    const offer_section_t* audio = first_of(sections, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->mid, "0");
    EXPECT_EQ(audio->mid, "1");
    EXPECT_EQ(sections[2].kind, "application");
    EXPECT_TRUE(sections[2].codecs.empty());
    EXPECT_EQ(choose_video(video->codecs, c.hevc_allowed, c.av1_allowed), c.video);
    EXPECT_EQ(choose_opus(audio->codecs),
              (codec_choice_t{111, "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1", 0}));
    // Nothing of the video section is Opus, nothing of the audio section is video.
    EXPECT_EQ(choose_opus(video->codecs), std::nullopt);
    EXPECT_EQ(choose_video(audio->codecs, true, true), std::nullopt);
  }
}

TEST(ViewerCodecChoice, ReadsEachPayloadTypeOfASection) {
  const auto sections = offer_sections(offer_text("recvonly"));
  ASSERT_FALSE(sections.empty());
  const auto& codecs = sections[0].codecs;
  ASSERT_EQ(codecs.size(), 34u); // the m= line's list
  EXPECT_EQ(codecs[0].payload_type, 96);
  EXPECT_EQ(codecs[0].name, "VP8");
  EXPECT_EQ(codecs[0].fmtp, "");
  EXPECT_EQ(codecs[1].name, "rtx");
  EXPECT_EQ(codecs[1].fmtp, "apt=96");
  EXPECT_EQ(codecs.back().name, "flexfec-03");
}

TEST(ViewerCodecChoice, OfferSectionsOfOddText) {
  using sections_t = std::vector<std::pair<std::string, std::vector<codec_offer_t>>>;
  struct case_t {
    const char* name;
    std::string sdp;
    std::optional<sections_t> sections; // nothing: the text is refused as an offer
  };
  const case_t cases[] = {
      {"nothing", "", std::nullopt},
      {"no section", "v=0\r\na=rtpmap:96 H264/90000\r\n", std::nullopt},
      {"LF line ends, two fmtp lines joined, a type listed twice is one codec",
       "m=video 9 RTP/AVP 96 97 96\na=mid:0\na=rtpmap:96 H264/90000\n"
       "a=fmtp:96 packetization-mode=1\na=fmtp:96 profile-level-id=42e01f\n"
       "a=rtpmap:300 VP8/90000\na=fmtp:97\na=rtpmap:97\n",
       sections_t{
           {"video", {{96, "H264", "packetization-mode=1;profile-level-id=42e01f"}, {97, "", ""}}}}},
      {"a payload type that is no number", "m=video 9 RTP/AVP 96 x\r\na=mid:0\r\n", std::nullopt},
      {"a payload type over 127", "m=video 9 RTP/AVP 96 200\r\na=mid:0\r\n", std::nullopt},
      {"an m= line cut short", "m=audio\r\nm=\r\nm=video 9\r\n", std::nullopt},
      {"a section without a mid", "m=video 9 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sections = viewer_rtc::parse_offer(c.sdp);
    ASSERT_EQ(sections.has_value(), c.sections.has_value());
    if (!sections) {
      continue;
    }
    ASSERT_EQ(sections->size(), c.sections->size());
    for (std::size_t i = 0; i < sections->size(); ++i) {
      const auto& got = (*sections)[i];
      const auto& want = (*c.sections)[i];
      EXPECT_EQ(got.kind, want.first);
      ASSERT_EQ(got.codecs.size(), want.second.size());
      for (std::size_t k = 0; k < got.codecs.size(); ++k) {
        EXPECT_EQ(got.codecs[k].payload_type, want.second[k].payload_type);
        EXPECT_EQ(got.codecs[k].name, want.second[k].name);
        EXPECT_EQ(got.codecs[k].fmtp, want.second[k].fmtp);
      }
    }
  }
}

TEST(ViewerCodecChoice, EdgeCasesOfTheChoice) {
  const std::string base = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=";
  struct case_t {
    const char* name;
    std::vector<codec_offer_t> offers;
    bool hevc_allowed;
    bool av1_allowed;
    std::optional<codec_choice_t> video;
  };
  const case_t cases[] = {
      {"VP8, H.264 mode 0, H.264 mode 1: the last",
       {{96, "VP8", ""},
        {102, "H264", "packetization-mode=0;profile-level-id=42e01f"},
        {104, "H264", "packetization-mode=1;profile-level-id=42e01f"}},
       false,
       false,
       codec_choice_t{104, base + "42e01f", codec_h264}},
      {"Baseline then High: High",
       {{102, "H264", "packetization-mode=1;profile-level-id=42e01f"},
        {104, "H264", "packetization-mode=1;profile-level-id=64001f"}},
       false,
       false,
       codec_choice_t{104, base + "64001f", codec_h264}},
      {"two High: the first",
       {{102, "H264", "packetization-mode=1;profile-level-id=640028"},
        {104, "H264", "packetization-mode=1;profile-level-id=64001f"}},
       false,
       false,
       codec_choice_t{102, base + "640028", codec_h264}},
      {"no profile-level-id is Baseline 42e01f",
       {{102, "H264", "packetization-mode=1"}},
       false,
       false,
       codec_choice_t{102, base + "42e01f", codec_h264}},
      {"capitals kept, name in any case",
       {{102, "h264", "packetization-mode=1;profile-level-id=4D001F"}},
       false,
       false,
       codec_choice_t{102, base + "4D001F", codec_h264}},
      {"without packetization-mode: none",
       {{102, "H264", "profile-level-id=42e01f"}},
       true,
       true,
       std::nullopt},
      {"unranked or malformed profiles: none",
       {{102, "H264", "packetization-mode=1;profile-level-id=f4001f"},
        {103, "H264", "packetization-mode=1;profile-level-id=42e01"},
        {104, "H264", "packetization-mode=1;profile-level-id=42e0zz"},
        {105, "H264", "packetization-mode=1;profile-level-id="}},
       false,
       false,
       std::nullopt},
      {"white space around key, = and value; a prefix key does not match",
       {{102, "H264", " packetization-mode = 1 ; profile-level-id\t=\t4d001f "},
        {104, "H264", "packetization-mode=1;profile-level-i=64001f"}},
       false,
       false,
       codec_choice_t{102, base + "4d001f", codec_h264}},
      {"a key that is only a prefix of packetization-mode",
       {{102, "H264", "packetization=1"}},
       false,
       false,
       std::nullopt},
      {"AV1 profile 1 first: H.264",
       {{45, "AV1", "profile=1"}, {102, "H264", "packetization-mode=1"}},
       true,
       true,
       codec_choice_t{102, base + "42e01f", codec_h264}},
      {"AV1 without a profile first, allowed",
       {{45, "av1", ""}, {102, "H264", "packetization-mode=1"}},
       false,
       true,
       codec_choice_t{45, "", codec_av1}},
      {"AV1 first, not allowed",
       {{45, "AV1", "profile=0"}, {102, "H264", "packetization-mode=1"}},
       true,
       false,
       codec_choice_t{102, base + "42e01f", codec_h264}},
      {"AV1 after VP8: H.264",
       {{96, "VP8", ""}, {45, "AV1", ""}, {102, "H264", "packetization-mode=1"}},
       true,
       true,
       codec_choice_t{102, base + "42e01f", codec_h264}},
      {"HEVC first while the encoder cannot make it",
       {{49, "H265", "profile-id=1"}, {102, "H264", "packetization-mode=1"}},
       false,
       true,
       codec_choice_t{102, base + "42e01f", codec_h264}},
      {"HEVC first behind helpers, allowed",
       {{97, "rtx", "apt=49"},
        {118, "RED", ""},
        {120, "ulpfec", ""},
        {121, "FlexFEC-03", ""},
        {49, "h265", "level-id=93;profile-id=1;tier-flag=0;tx-mode=SRST"},
        {102, "H264", "packetization-mode=1"}},
       true,
       false,
       codec_choice_t{49, "level-id=93;profile-id=1;tier-flag=0;tx-mode=SRST", codec_hevc}},
      {"HEVC Main 10 first: H.264",
       {{49, "H265", "profile-id=2"}, {102, "H264", "packetization-mode=1"}},
       true,
       true,
       codec_choice_t{102, base + "42e01f", codec_h264}},
      {"only helpers", {{97, "rtx", "apt=96"}, {118, "red", ""}}, true, true, std::nullopt},
      {"nothing offered", {}, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_video(c.offers, c.hevc_allowed, c.av1_allowed), c.video);
  }
}

TEST(ViewerCodecChoice, OpusIsTheFirstOpusEntry) {
  const std::string answer = "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1";
  EXPECT_EQ(choose_opus({{9, "G722", ""}, {111, "OPUS", "minptime=10"}, {112, "opus", ""}}),
            (codec_choice_t{111, answer, 0}));
  EXPECT_EQ(choose_opus({{0, "PCMU", ""}, {63, "red", "111/111"}}), std::nullopt);
}

TEST(ViewerCodecChoice, FmtpValues) {
  struct case_t {
    const char* fmtp;
    const char* key;
    std::optional<std::string_view> value;
  };
  const case_t cases[] = {
      {"a=1;b=2", "b", "2"},    {" B = 2 ", "b", "2"},  {"b=", "b", ""},
      {"b", "b", std::nullopt}, {"bb=1;b=2", "b", "2"}, {"b=1;b=2", "b", "1"},
      {"b=x=y", "b", "x=y"},    {";;b=3;", "b", "3"},   {"", "b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmtp_value(c.fmtp, c.key), c.value) << c.fmtp << " / " << c.key;
  }
  EXPECT_EQ(split("a;;b", ';'), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split("ab", ';'), (std::vector<std::string_view>{"ab"}));
  EXPECT_EQ(split("", ';'), (std::vector<std::string_view>{""}));
}

} // namespace viewer_codec_choice_test

// Parameter registration, values, clamping, display text and beat information of the plug-in
// instance, driven directly (no GL: constructing and using parameters makes no GL call). This
// binary carries its own effect definition with the corner cases the module's table lacks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fx/fx_effect_def.h"
#include "fx/fx_plugin.h"

namespace {

// Checks how a plug-in instance turns a parameter table into registered rows, stored values and
// display text, and how it filters beat information. The constructor registers these rows in order
// and then appends the framework's own four, so table positions double as parameter indices in the
// tests. Setters clamp or refuse a value before storing it, and the getters and display text then
// work from what was stored. The effect behind the instance does nothing, as no test here
// initialises GL or draws.
const fx::ParamDef kTestParams[] = {
    {"Percent", fx::kParamStandard, 0.3f, "Look", nullptr, "0|100|%.0f %%"},
    {"Centred", fx::kParamStandard, 0.5f, "Look", nullptr, "-50|50|%.0f"},
    {"Raw", fx::kParamStandard, 0.25f, nullptr, nullptr, nullptr},
    {"OneNumber", fx::kParamStandard, 0.5f, "", nullptr, "10|%.3f"},
    {"Big", fx::kParamStandard, 1.5f, "Look", nullptr, nullptr},
    {"Tint", fx::kParamOption, 0.0f, "Look", "Grey|Cold Blue|Film Green", nullptr},
    {"Gaps", fx::kParamOption, 1.0f, "Look", "a||b", nullptr},
    {"Single", fx::kParamOption, 0.0f, "Look", nullptr, nullptr},
    {"Half", fx::kParamBoolean, 0.5f, "Look", nullptr, nullptr},
    {"More", fx::kParamBoolean, 0.51f, "Look", nullptr, nullptr},
    {"Kick", fx::kParamEvent, 0.0f, "Look", nullptr, nullptr},
};
// Computed from the table, so the expected framework indices move along when a row is added. With
// 11 rows, 0 to 10 belong to the effect, Mix is 11, Person 12, Edge Soft 13 and Stability 14, 15
// in all. The literal indices in the tests do not move, so new rows belong at the end.
constexpr int kCount = static_cast<int>(sizeof(kTestParams) / sizeof(kTestParams[0]));

int g_created = 0;

class Blank : public fx::Effect {
 public:
  bool InitGL() override { return true; }
  void DeInitGL() override {}
  void Render(const fx::Frame&) override {}
};

std::unique_ptr<fx::Effect> CreateBlank() {
  // Lets a test see that constructing one plug-in creates exactly one effect.
  ++g_created;
  return std::make_unique<Blank>();
}

}  // namespace

namespace fx {
const EffectDef kEffect = {"Test", "Test Effect", "test", "for tests", kFlagSubject,
                           kTestParams, kCount, CreateBlank};
}  // namespace fx

namespace {

using fx::FxPlugin;

TEST(FxPluginParams, RegistersEffectRowsThenFrameworkRows) {
  // Other tests in this binary construct plug-ins too, so the count must start again here.
  g_created = 0;
  FxPlugin p;
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(p.MixIndex(), kCount);
  EXPECT_EQ(p.PersonIndex(), kCount + 1);
  EXPECT_EQ(p.EdgeSoftIndex(), kCount + 2);
  EXPECT_EQ(p.StabilityIndex(), kCount + 3);
  ASSERT_EQ(p.GetNumParams(), static_cast<FFUInt32>(kCount + 4));
  EXPECT_FALSE(p.GlReady());

  struct Row {
    int index;
    const char* name;
    FFUInt32 type;
    // The registered default and the stored value are separate and differ for booleans. The record
    // holds 0 or 1, with 0.5 giving 0 and 0.51 giving 1, while the value keeps the table's number
    // until a setter runs.
    float recordDefault;
    float value;
    // Options report their number of choices, standard rows 1, booleans and events 0.
    FFUInt32 elements;
    const char* group;
  } rows[] = {
      {0, "Percent", FF_TYPE_STANDARD, 0.3f, 0.3f, 1, "Look"},
      {2, "Raw", FF_TYPE_STANDARD, 0.25f, 0.25f, 1, ""},
      {3, "OneNumber", FF_TYPE_STANDARD, 0.5f, 0.5f, 1, ""},
      // The record reports the table's default; the value is the table's too until the FFGL
      // layer applies the defaults through SetFloatParameter.
      {4, "Big", FF_TYPE_STANDARD, 1.5f, 1.5f, 1, "Look"},
      {5, "Tint", FF_TYPE_OPTION, 0.0f, 0.0f, 3, "Look"},
      {6, "Gaps", FF_TYPE_OPTION, 1.0f, 1.0f, 3, "Look"},
      {7, "Single", FF_TYPE_OPTION, 0.0f, 0.0f, 1, "Look"},
      {8, "Half", FF_TYPE_BOOLEAN, 0.0f, 0.5f, 0, "Look"},
      {9, "More", FF_TYPE_BOOLEAN, 1.0f, 0.51f, 0, "Look"},
      {10, "Kick", FF_TYPE_EVENT, 0.0f, 0.0f, 0, "Look"},
      {kCount, "Mix", FF_TYPE_STANDARD, 1.0f, 1.0f, 1, "Mix"},
      {kCount + 1, "Person", FF_TYPE_OPTION, 0.0f, 0.0f, 4, "Person"},
      {kCount + 2, "Edge Soft", FF_TYPE_STANDARD, 0.25f, 0.25f, 1, "Person"},
      {kCount + 3, "Stability", FF_TYPE_STANDARD, 0.5f, 0.5f, 1, "Person"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto* info = p.FindParamInfo(static_cast<FFUInt32>(r.index));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, r.name);
    EXPECT_EQ(info->type, r.type);
    EXPECT_FLOAT_EQ(info->defaultValue, r.recordDefault);
    EXPECT_FLOAT_EQ(p.GetFloatParameter(static_cast<unsigned>(r.index)), r.value);
    EXPECT_EQ(p.GetNumParamElements(static_cast<FFUInt32>(r.index)), r.elements);
    EXPECT_EQ(info->group, r.group);
  }

  const auto* tint = p.FindParamInfo(5);
  ASSERT_EQ(tint->elements.size(), 3u);
  const char* names[] = {"Grey", "Cold Blue", "Film Green"};
  for (size_t j = 0; j < 3; ++j) {
    // Choices are split at each bar, and a choice's value is its position, so "Film Green" is 2.
    EXPECT_EQ(tint->elements[j].name, names[j]);
    EXPECT_EQ(tint->elements[j].value, static_cast<float>(j));
  }
  const auto* gaps = p.FindParamInfo(6);
  EXPECT_EQ(gaps->elements[0].name, "a");
  // An empty piece between two bars still counts as a choice. Dropping it would move "b" from
  // value 2 to 1.
  EXPECT_EQ(gaps->elements[1].name, "");
  EXPECT_EQ(gaps->elements[2].name, "b");
  const auto* single = p.FindParamInfo(7);
  // An option without any choice text still gets one unnamed choice.
  ASSERT_EQ(single->elements.size(), 1u);
  EXPECT_EQ(single->elements[0].name, "");
  const auto* person = p.FindParamInfo(static_cast<FFUInt32>(kCount + 1));
  EXPECT_EQ(person->elements[3].name, "Whole Frame");
}

// Standard, boolean and event values are clamped to 0..1, options to 0..count - 1. Options are not
// rounded: with three choices 1.4 stays 1.4 and 2.7 becomes 2, while a single choice leaves only
// 0.
TEST(FxPluginParams, SetFloatParameterClampsAndRejects) {
  FxPlugin p;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    unsigned index;
    float set;
    FFResult result;
    float stored;
  } cases[] = {
      {0, 1.5f, FF_SUCCESS, 1.0f},   {0, -0.2f, FF_SUCCESS, 0.0f},
      {0, 0.42f, FF_SUCCESS, 0.42f}, {5, 1.4f, FF_SUCCESS, 1.4f},
      {5, 2.7f, FF_SUCCESS, 2.0f},   {5, -1.0f, FF_SUCCESS, 0.0f},
      {7, 0.8f, FF_SUCCESS, 0.0f},   {8, 3.0f, FF_SUCCESS, 1.0f},
      {10, 0.6f, FF_SUCCESS, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.set);
    EXPECT_EQ(p.SetFloatParameter(c.index, c.set), c.result);
    EXPECT_FLOAT_EQ(p.GetFloatParameter(c.index), c.stored);
  }

  ASSERT_EQ(p.SetFloatParameter(0, 0.3f), FF_SUCCESS);
  // Infinities are refused, not clamped to an end of the range, and the earlier 0.3 survives each
  // refusal.
  for (float bad : {nan, inf, -inf}) {
    EXPECT_EQ(p.SetFloatParameter(0, bad), FF_FAIL);
    EXPECT_FLOAT_EQ(p.GetFloatParameter(0), 0.3f);
  }
  const unsigned beyond = static_cast<unsigned>(p.Values().size());
  EXPECT_EQ(p.SetFloatParameter(beyond, 0.5f), FF_FAIL);
  // An index past the end reads as 0, which is also a valid value, so callers cannot detect a bad
  // index from the result.
  EXPECT_EQ(p.GetFloatParameter(beyond), 0.0f);
  EXPECT_EQ(p.SetTextParameter(0, "x"), FF_FAIL);
  EXPECT_STREQ(p.GetTextParameter(0), "");
}

// A descriptor reads as minimum, maximum and format, and the text shows minimum + value * (maximum
// - minimum): 0.5 on -50..50 gives 0. Row 3 has only one number, so its maximum stays 1 and its
// format falls back to two decimals: 10 + 0.5 * (1 - 10) = 5.50. Rows without a descriptor show
// the stored value with two decimals.
TEST(FxPluginParams, DisplayTextFollowsTheDescriptor) {
  FxPlugin p;
  struct Case {
    unsigned index;
    float value;
    const char* text;
  } cases[] = {
      {0, 0.3f, "30 %"},     {0, 1.0f, "100 %"},     {1, 0.5f, "0"},
      {1, 0.0f, "-50"},      {2, 0.25f, "0.25"},     {3, 0.5f, "5.50"},
      {5, 1.0f, "1.00"},     {8, 1.0f, "1.00"},
      {static_cast<unsigned>(kCount), 1.0f, "100 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
    ASSERT_EQ(p.SetFloatParameter(c.index, c.value), FF_SUCCESS);
    EXPECT_STREQ(p.GetParameterDisplay(c.index), c.text);
  }
  EXPECT_STREQ(p.GetParameterDisplay(1000), "");
  // The text lives in the instance: two instances do not share it.
  FxPlugin q;
  const char* a = p.GetParameterDisplay(0);
  const char* b = q.GetParameterDisplay(0);
  // Compares addresses, not text; a shared buffer would let one instance overwrite the string
  // another had just returned.
  EXPECT_NE(a, b);
}

TEST(FxPluginParams, BeatInfoKeepsSaneValuesOnly) {
  FxPlugin p;
  EXPECT_FLOAT_EQ(p.Bpm(), 120.0f);
  EXPECT_FLOAT_EQ(p.BarPhase(), 0.0f);
  // Only the fraction of the phase is kept, so 2.25 becomes 0.25. Negative phases wrap upwards,
  // and -0.25 below becomes 0.75.
  p.SetBeatInfo(128.0f, 2.25f);
  EXPECT_FLOAT_EQ(p.Bpm(), 128.0f);
  EXPECT_FLOAT_EQ(p.BarPhase(), 0.25f);
  p.SetBeatInfo(0.0f, -0.25f);
  EXPECT_FLOAT_EQ(p.Bpm(), 128.0f);
  EXPECT_FLOAT_EQ(p.BarPhase(), 0.75f);
  for (float bad : {-10.0f, 1000.0f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    // Tempo and phase are judged separately: the phase of 0.5 is stored although the tempo beside
    // it is refused, and the next loop relies on finding it there.
    p.SetBeatInfo(bad, 0.5f);
    EXPECT_FLOAT_EQ(p.Bpm(), 128.0f) << bad;
  }
  for (float bad : {1.0e7f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    p.SetBeatInfo(128.0f, bad);
    EXPECT_FLOAT_EQ(p.BarPhase(), 0.5f) << bad;
  }
  // A phase whose fraction rounds up to 1 is stored as 0.
  p.SetBeatInfo(128.0f, -1.0e-9f);
  EXPECT_FLOAT_EQ(p.BarPhase(), 0.0f);
}

}  // namespace

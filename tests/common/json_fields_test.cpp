#include "common/json_fields.h"

#include <gtest/gtest.h>

namespace orvane::json {
namespace {

struct Item {
  std::string name;
  std::uint8_t level = 0;
};

struct Sample {
  std::string text;
  std::vector<std::string> always = {"default"};
  std::vector<std::string> nilWhenEmpty;
  std::vector<std::string> omitted;
  std::map<std::string, std::string> labels;
  std::vector<std::pair<std::string, std::string>> ordered;
  std::vector<Item> items;
  std::optional<Item> extra;
  std::optional<Value> any;
  std::vector<Value> undecodedItems;
  std::chrono::system_clock::time_point at{};
};

constexpr auto kItemRecord = record<Item>("test.Item", field("name", &Item::name), field("level", &Item::level));

constexpr auto kSampleRecord = record<Sample>(
    "test.Sample",
    field("text", &Sample::text),
    field("always", &Sample::always),
    field("nilWhenEmpty", &Sample::nilWhenEmpty, nullWhenEmpty),
    field("omitted", &Sample::omitted, omitEmpty),
    field("labels", &Sample::labels, {.write = Write::omitEmpty, .null = Null::dropped}),
    field("ordered", &Sample::ordered, omitEmpty),
    field("items", &Sample::items, kItemRecord, omitEmpty),
    field("extra", &Sample::extra, kItemRecord, omitEmpty),
    field("any", &Sample::any, {.write = Write::omitEmpty, .null = Null::kept}),
    field("undecodedItems", &Sample::undecodedItems, undecoded("test.Other"), omitEmpty),
    field("at", &Sample::at));

Sample decoded(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value) << text;
  auto sample = read(kSampleRecord, *value);
  EXPECT_TRUE(sample) << text << ": " << sample.error().message();
  return sample.value_or(Sample{});
}

TEST(JsonFields, WriteRulesKeepEmptyListsNullAndLeftOutApart) {
  Sample empty;
  empty.always.clear();
  EXPECT_EQ(marshal(write(kSampleRecord, empty)),
            R"({"text":"","always":[],"nilWhenEmpty":null,"at":"1970-01-01T00:00:00Z"})");

  Sample full;
  full.nilWhenEmpty = {"n"};
  full.omitted = {"o"};
  full.labels = {{"b", "2"}, {"a", "1"}};
  full.ordered = {{"b", "2"}, {"a", "1"}};
  full.items = {{"i", 7}};
  full.extra = Item{};
  full.any = Value();
  full.undecodedItems = {Value::object()};
  full.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1500));
  EXPECT_EQ(marshal(write(kSampleRecord, full)),
            R"({"text":"","always":["default"],"nilWhenEmpty":["n"],"omitted":["o"],"labels":{"a":"1","b":"2"},)"
            R"("ordered":{"b":"2","a":"1"},"items":[{"name":"i","level":7}],"extra":{"name":"","level":0},)"
            R"("any":null,"undecodedItems":[{}],"at":"1970-01-01T00:00:01.5Z"})");
}

TEST(JsonFields, ReadingFollowsGosDecoder) {
  // null leaves a member as it is; [] replaces it.
  EXPECT_EQ(decoded(R"({"always":null})").always, std::vector<std::string>{"default"});
  EXPECT_TRUE(decoded(R"({"always":[]})").always.empty());
  // Keys in any letter case, the last of them counting; unknown keys ignored.
  EXPECT_EQ(decoded(R"({"TEXT":"a","Text":"b","unknown":{"x":[1]}})").text, "b");
  // Null items read as zero values, or are dropped where the field says so.
  const Sample items = decoded(R"({"always":[null,"x"],"items":[null,{"LEVEL":255}],"labels":{"a":null,"b":"2"},)"
                               R"("ordered":{"z":null,"a":"1"},"undecodedItems":[null]})");
  EXPECT_EQ(items.always, (std::vector<std::string>{"", "x"}));
  ASSERT_EQ(items.items.size(), 2u);
  EXPECT_EQ(items.items[1].level, 255);
  EXPECT_EQ(items.labels, (std::map<std::string, std::string>{{"b", "2"}}));
  EXPECT_EQ(items.ordered, (std::vector<std::pair<std::string, std::string>>{{"z", ""}, {"a", "1"}}));
  EXPECT_EQ(items.undecodedItems, std::vector<Value>{Value::object()});
  // An optional record is present once given, a kept null too.
  EXPECT_FALSE(decoded(R"({"extra":null,"any":1})").extra.has_value());
  EXPECT_TRUE(decoded(R"({"extra":{}})").extra.has_value());
  const Sample kept = decoded(R"({"any":null})");
  ASSERT_TRUE(kept.any.has_value());
  EXPECT_TRUE(kept.any->is_null());
  EXPECT_EQ(decoded(R"({"at":"1970-01-01T01:00:01.5+01:00"})").at,
            std::chrono::system_clock::time_point(std::chrono::milliseconds(1500)));
  EXPECT_TRUE(decoded("null").text.empty());
}

TEST(JsonFields, TypeErrorsNameTheGoType) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"("x")", "json: cannot unmarshal string into Go value of type test.Sample"},
      {R"({"text":1})", "json: cannot unmarshal number into Go value of type string"},
      {R"({"always":"x"})", "json: cannot unmarshal string into Go value of type []string"},
      {R"({"always":[1]})", "json: cannot unmarshal number into Go value of type string"},
      {R"({"labels":[]})", "json: cannot unmarshal array into Go value of type map[string]string"},
      {R"({"items":{}})", "json: cannot unmarshal object into Go value of type []test.Item"},
      {R"({"items":[1]})", "json: cannot unmarshal number into Go value of type test.Item"},
      {R"({"extra":{"level":256}})", "json: cannot unmarshal number 256 into Go value of type uint8"},
      {R"({"extra":{"level":-1}})", "json: cannot unmarshal number -1 into Go value of type uint8"},
      {R"({"undecodedItems":[[]]})", "json: cannot unmarshal array into Go value of type test.Other"},
      {R"({"at":0})", "Time.UnmarshalJSON: input is not a JSON string"},
      // The first failing member in table order is reported.
      {R"({"items":1,"text":true})", "json: cannot unmarshal bool into Go value of type string"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text;
    auto sample = read(kSampleRecord, *value);
    ASSERT_FALSE(sample) << c.text;
    EXPECT_EQ(sample.error().message(), c.error) << c.text;
  }
}

TEST(JsonFields, ListsOfRecords) {
  auto list = readList(kItemRecord, *parse(R"([{"name":"a"},null])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "a");
  EXPECT_TRUE(readList(kItemRecord, Value())->empty());
  EXPECT_EQ(readList(kItemRecord, Value::object()).error().message(),
            "json: cannot unmarshal object into Go value of type []test.Item");
}

enum class Shade : std::uint8_t { light, dark };

struct Themed {
  Shade shade = Shade::light;
};

}  // namespace

template <>
struct EnumNames<Shade> {
  static constexpr std::string_view name = "Shade";
  static constexpr std::array<std::string_view, 2> names = {"light", "dark"};
};

namespace {

TEST(JsonFields, EnumerationsAreTheirNames) {
  constexpr auto kThemed = record<Themed>("test.Themed", field("shade", &Themed::shade));
  EXPECT_EQ(marshal(write(kThemed, Themed{Shade::dark})), R"({"shade":"dark"})");
  EXPECT_EQ(read(kThemed, *parse(R"({"shade":"dark"})"))->shade, Shade::dark);
  EXPECT_EQ(read(kThemed, *parse(R"({"shade":"Dark"})")).error().message(), R"(json: unknown Shade "Dark")");
}

}  // namespace
}  // namespace orvane::json

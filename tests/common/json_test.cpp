#include "common/json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace orvane::json {
namespace {

TEST(JsonMarshal, NumbersHaveGoForms) {
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {100.0, "100"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1.5e300, "1.5e+300"},
      {-1.2345e-7, "-1.2345e-7"},
      {1e-300, "1e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {18446744073709551616.0, "18446744073709552000"},
      {1.2345678901234567e20, "123456789012345670000"},
      {123.456, "123.456"},
      {-0.000123, "-0.000123"},
      {0.0, "0"},
      {123456789012345678LL, "123456789012345678"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(marshal(c.value), c.text) << c.text;
}

TEST(JsonMarshal, UnsupportedFloats) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    const Value v = {{"x", c.value}};
    EXPECT_EQ(marshal(v), R"({"x":null})");
    const auto checked = marshalChecked(v);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.text);
  }
  EXPECT_EQ(*marshalChecked(Value{{"x", 1.5}}), R"({"x":1.5})");
}

TEST(JsonMarshal, StringsEscapedLikeGo) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\x7f/", "\"\x7f/\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"é€😀", "\"é€😀\""},
      {"\uFFFD", "\"\uFFFD\""},  // a real U+FFFD stays as it is
      // Invalid bytes, each replaced: a lone byte, a cut sequence, an overlong
      // form and an encoded surrogate.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(marshal(Value(c.in)), c.out) << c.out;
  EXPECT_EQ(marshal(Value{{"<k>", 1}}), R"({"\u003ck\u003e":1})");
}

TEST(JsonMarshal, ContainersKeepOrderOrSort) {
  Value v = Value::object();
  v["zeta"] = 1;
  v["alpha"] = Value::array({true, nullptr, "x"});
  v["mid"] = Value{{"b", 2}, {"a", 1}};
  v["empty"] = Value::array();
  v["none"] = Value::object();
  EXPECT_EQ(marshal(v), R"({"zeta":1,"alpha":[true,null,"x"],"mid":{"b":2,"a":1},"empty":[],"none":{}})");
  EXPECT_EQ(marshalSorted(v), R"({"alpha":[true,null,"x"],"empty":[],"mid":{"a":1,"b":2},"none":{},"zeta":1})");
  // Bytewise: upper case before lower case before non-ASCII.
  EXPECT_EQ(marshalSorted(Value{{"é", 1}, {"a", 2}, {"B", 3}}), R"({"B":3,"a":2,"é":1})");
  EXPECT_EQ(marshal(Value()), "null");
}

TEST(JsonMarshal, IndentMatchesMarshalIndent) {
  const Value v = {{"a", 1}, {"b", Value::array({1, "<"})}, {"c", Value::object()}, {"d", Value::array()}};
  EXPECT_EQ(marshalIndent(v, "  "),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    \"\\u003c\"\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": []\n"
            "}");
  EXPECT_EQ(marshalIndent(Value{{"a", 1}}, ""), "{\n\"a\": 1\n}");
  EXPECT_EQ(marshalIndent(Value(5), "\t"), "5");
}

TEST(JsonParse, ErrorsHaveGoTexts) {
  const struct {
    std::string in;
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}}", "invalid character '}' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"-", "invalid character ' ' in numeric literal"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
      {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
  };
  for (const auto& c : cases) {
    const auto v = parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().message(), c.error) << c.in;
  }
}

TEST(JsonParse, ValuesAndNumberKinds) {
  const auto v = parse(R"( {"u":123456789012345678,"i":-5,"f":1.5,"e":1e2,"big":18446744073709551616,)"
                       R"("tiny":-1e-400,"s":"\u00e9\ud83d\ude00\/","t":true,"n":null,"a":[[],{}]} )");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_EQ((*v)["u"].get<std::uint64_t>(), 123456789012345678ULL);
  EXPECT_TRUE((*v)["i"].is_number_integer());
  EXPECT_EQ((*v)["i"].get<std::int64_t>(), -5);
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_EQ((*v)["tiny"].get<double>(), 0.0);
  EXPECT_EQ((*v)["s"], "é😀/");
  EXPECT_EQ(marshal(*v),
            R"({"u":123456789012345678,"i":-5,"f":1.5,"e":100,"big":18446744073709552000,"tiny":-0,)"
            R"("s":"é😀/","t":true,"n":null,"a":[[],{}]})");
}

TEST(JsonParse, StringsDecodedLikeGo) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"("\ud800x")", "\uFFFDx"},              // lone high surrogate
      {R"("\ud800\u0041")", "\uFFFDA"},         // not followed by a low one
      {R"("\udc00")", "\uFFFD"},                // lone low surrogate
      {"\"a\xff" "b\"", "a\uFFFDb"},            // invalid byte in the text
      {R"("\"\\\b\f\n\r\t")", "\"\\\b\f\n\r\t"},
  };
  for (const auto& c : cases) {
    const auto v = parse(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->get<std::string>(), c.out) << c.in;
  }
}

TEST(JsonParse, DuplicateKeysKeepTheLast) {
  const auto v = parse(R"({"a":1,"b":2,"a":{"x":1,"x":2}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(marshal(*v), R"({"b":2,"a":{"x":2}})");
}

TEST(JsonParse, DeepNestingWithinLimit) {
  const std::string text = std::string(10000, '[') + std::string(10000, ']');
  const auto v = parse(text);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(marshal(*v), text);
}

TEST(JsonParseFirst, ReadsFirstValueLikeDecoder) {
  const struct {
    std::string in;
    const char* value;  // marshal of the result, or null for an error
    const char* error;
  } cases[] = {
      {"{}garbage", "{}", nullptr},
      {" [1,2]\n[3]", "[1,2]", nullptr},
      {"123", "123", nullptr},
      {"123abc", "123", nullptr},
      {"truex", "true", nullptr},
      {"\"a\"\"b\"", "\"a\"", nullptr},
      {"", nullptr, "EOF"},
      {" \n\t", nullptr, "EOF"},
      {R"({"a":1)", nullptr, "unexpected EOF"},
      {"tru", nullptr, "unexpected EOF"},
      {"[1,x]", nullptr, "invalid character 'x' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", nullptr, "invalid character 'ï' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    const auto v = parseFirst(c.in);
    if (c.value != nullptr) {
      ASSERT_TRUE(v) << c.in << ": " << v.error().message();
      EXPECT_EQ(marshal(*v), c.value) << c.in;
    } else {
      ASSERT_FALSE(v) << c.in;
      EXPECT_EQ(v.error().message(), c.error) << c.in;
    }
  }
  EXPECT_TRUE(parseFirst("").error().is(errEOF()));
  EXPECT_TRUE(parseFirst("{").error().is(errUnexpectedEOF()));
}

TEST(JsonFirstValueEnd, FindsTheEndOfTheFirstValue) {
  constexpr std::size_t kMore = std::numeric_limits<std::size_t>::max();
  const struct {
    std::string in;
    std::size_t end;  // kMore: more bytes needed
  } cases[] = {
      {"", kMore},
      {"  {", kMore},
      {"  {}", 4},
      {"{} extra", 2},
      {R"({"k":"a\"}b"})", 13},
      {R"({"k":"a\"}b")", kMore},
      {R"({"k":"a\)", kMore},
      {R"([[1,[2]],{"a":{}}]x)", 18},
      {"123", kMore},
      {"123 ", 3},
      {"123,", 3},
      {"-1.5e", kMore},
      {"\"s\" ", 3},
      {"true", kMore},
      {"true\n", 4},
  };
  for (const auto& c : cases) {
    const auto end = firstValueEnd(c.in);
    ASSERT_TRUE(end) << c.in;
    EXPECT_EQ(end->value_or(kMore), c.end) << c.in;
  }
  const auto bad = firstValueEnd(R"({"a":1,})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid character '}' looking for beginning of object key string");
}

TEST(JsonFirstValueEnd, PiecesGiveTheSameAnswer) {
  const std::string text = R"(  {"k\"}":["a\\",{"x":"}]\""}],"n":-12.5e+3} tail)";
  const auto whole = firstValueEnd(text);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, text.size() - 5);
  for (std::size_t split = 0; split <= text.size(); ++split) {
    FirstValueScanner scanner;
    auto first = scanner.feed(std::string_view(text).substr(0, split));
    ASSERT_TRUE(first);
    const auto second = scanner.feed(std::string_view(text).substr(split));
    ASSERT_TRUE(second && *second) << split;
    EXPECT_EQ(**second, **whole) << split;
  }
}

TEST(JsonFirstValueEnd, FinishAppliesEndOfInput) {
  const struct {
    const char* in;
    const char* error;  // null: complete with the whole input
  } cases[] = {
      {"123", nullptr},
      {"  -0.5", nullptr},
      {"", "EOF"},
      {"  ", "EOF"},
      {"[1", "unexpected EOF"},
      {"12e", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    FirstValueScanner scanner;
    ASSERT_TRUE(scanner.feed(c.in));
    const auto end = scanner.finish();
    if (c.error == nullptr) {
      ASSERT_TRUE(end) << c.in;
      EXPECT_EQ(*end, std::string_view(c.in).size());
    } else {
      ASSERT_FALSE(end) << c.in;
      EXPECT_EQ(end.error().message(), c.error) << c.in;
    }
  }
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read.reset(fds[0]);
      write.reset(fds[1]);
    }
  }
  void send(std::string_view text) const {
    ASSERT_EQ(::write(write.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
};

TEST(JsonReadFirst, ReadsOverAPipe) {
  {
    Pipe p;
    // The value is complete before the writer closes; the rest is never needed.
    p.send(R"({"version":17,"action":"ping"})" "\n" R"({"second":true})");
    const auto v = readFirst(p.read.get(), 1 << 20);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(marshal(*v), R"({"version":17,"action":"ping"})");
  }
  {
    Pipe p;
    // The writer stays open: reaching the limit ends the read.
    p.send(R"({"data":")" + std::string(100, 'x'));
    const auto v = readFirst(p.read.get(), 64);
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().is(errUnexpectedEOF()));
  }
  {
    Pipe p;
    std::thread writer([&] {
      p.send("  42");
      p.write.reset();
    });
    const auto v = readFirst(p.read.get(), 1024);
    writer.join();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, 42);
  }
  {
    Pipe p;
    p.send("\n");
    p.write.reset();
    const auto v = readFirst(p.read.get(), 1024);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "EOF");
  }
  {
    Pipe p;
    p.send("{\"a\":");
    p.write.reset();
    const auto v = readFirst(p.read.get(), 1024);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "unexpected EOF");
  }
}

TEST(JsonMember, MatchesKeysWithoutLetterCase) {
  const Value v = {{"Cols", 1}, {"ACTION", "ping"}, {"\u212a", "kelvin"}};
  ASSERT_NE(member(v, "cols"), nullptr);
  EXPECT_EQ(*member(v, "cols"), 1);
  EXPECT_EQ(*member(v, "action"), "ping");
  EXPECT_EQ(*member(v, "k"), "kelvin");  // KELVIN SIGN folds to k
  EXPECT_EQ(member(v, "rows"), nullptr);
  EXPECT_EQ(member(Value::array(), "cols"), nullptr);
  // Every matching key fills the field in turn, so the last one counts.
  EXPECT_EQ(*member(Value{{"cols", 1}, {"COLS", 2}}, "cols"), 2);
  EXPECT_EQ(*member(Value{{"COLS", 2}, {"cols", 1}}, "cols"), 1);
}

TEST(JsonRawValue, KeepsItsTextAndIsWrittenCompacted) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"2.50", "2.50"},
      {"1e-7", "1e-7"},
      {"{\"b\":1, \"a\" : [ 2 ,3 ]}", "{\"b\":1,\"a\":[2,3]}"},
      {"\"\\u00e9 \\\" <&> \u2028\"", "\"\\u00e9 \\\" \\u003c\\u0026\\u003e \\u2028\""},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    const Value tree = {{"k", rawNode(RawValue{c.text})}};
    EXPECT_EQ(marshal(tree), std::string("{\"k\":") + c.written + "}") << c.text;
    ASSERT_TRUE(rawValueOf(tree["k"])) << c.text;
    EXPECT_EQ(rawValueOf(tree["k"])->text, c.text);
  }
  EXPECT_FALSE(rawValueOf(Value("text")));
  // Go's json.Compact: white space goes, strings stay as they are.
  EXPECT_EQ(compact("{ \"a\" : \"<b c>\" ,\n\"d\":[1, 2.50] }"), "{\"a\":\"<b c>\",\"d\":[1,2.50]}");
}

TEST(JsonRawValue, MembersAreFoundAsTheirExactText) {
  const std::string source = R"( {"Value" : 2.50, "other":{"x":"}\"]"} , "nested":[1,{"value":3}], "value":  {"b":1, "a":2} } )";
  EXPECT_EQ(rawMember(source, "value", false), R"({"b":1, "a":2})");
  EXPECT_EQ(rawMember(source, "Value", false), "2.50");
  EXPECT_EQ(rawMember(source, "other", false), R"({"x":"}\"]"})");
  EXPECT_EQ(rawMember(source, "nested", false), R"([1,{"value":3}])");
  // Folded, the last of the keys that match counts, as in the tree.
  EXPECT_EQ(rawMember(R"({"VALUE":1e-7,"x":1})", "value", true), "1e-7");
  EXPECT_EQ(rawMember(R"({"value":1,"VALUE":true})", "value", true), "true");
  EXPECT_EQ(rawMember(R"({"VALUE":1})", "value", false), std::nullopt);
  EXPECT_EQ(rawMember("[1]", "value", true), std::nullopt);
  EXPECT_EQ(rawMember("{}", "value", true), std::nullopt);
}

TEST(JsonMember, TypedReadersReportGoTypeErrors) {
  const auto v = parse(R"({"cols":70000,"rows":"24","neg":-1,"frac":1.5,"whole":2.0,"ok":80,"name":5,)"
                       R"("flag":"yes","max":18446744073709551615,"nil":null,"text":"hi","on":true})");
  ASSERT_TRUE(v);
  const auto error = [](const auto& result) { return result ? std::string("no error") : result.error().message(); };
  EXPECT_EQ(error(uintMember(*v, "cols", 65535)), "json: cannot unmarshal number 70000 into Go value of type uint16");
  EXPECT_EQ(error(uintMember(*v, "rows", 65535)), "json: cannot unmarshal string into Go value of type uint16");
  EXPECT_EQ(error(uintMember(*v, "neg", UINT32_MAX)), "json: cannot unmarshal number -1 into Go value of type uint32");
  EXPECT_EQ(error(intMember(*v, "frac", INT64_MIN, INT64_MAX)),
            "json: cannot unmarshal number 1.5 into Go value of type int64");
  EXPECT_EQ(error(intMember(*v, "whole", INT32_MIN, INT32_MAX)),
            "json: cannot unmarshal number 2 into Go value of type int32");
  EXPECT_EQ(error(intMember(*v, "cols", INT16_MIN, INT16_MAX)),
            "json: cannot unmarshal number 70000 into Go value of type int16");
  EXPECT_EQ(error(intMember(*v, "text", INT64_MIN, INT64_MAX, "int")),
            "json: cannot unmarshal string into Go value of type int");
  EXPECT_EQ(error(stringMember(*v, "name")), "json: cannot unmarshal number into Go value of type string");
  EXPECT_EQ(error(boolMember(*v, "flag")), "json: cannot unmarshal string into Go value of type bool");

  EXPECT_EQ(*uintMember(*v, "OK", 65535), 80u);
  EXPECT_EQ(*intMember(*v, "neg", INT64_MIN, INT64_MAX), -1);
  EXPECT_EQ(*uintMember(*v, "max", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(*stringMember(*v, "Text"), "hi");
  EXPECT_EQ(*boolMember(*v, "on"), true);
  EXPECT_EQ(*uintMember(*v, "nil", 65535), std::nullopt);
  EXPECT_EQ(*stringMember(*v, "absent"), std::nullopt);
}

TEST(JsonPut, OmitsEmptyValues) {
  Value v = Value::object();
  putIfNotEmpty(v, "s0", std::string());
  putIfNotEmpty(v, "s1", std::string("x"));
  putIfNotEmpty(v, "c0", "");
  putIfNotEmpty(v, "b0", false);
  putIfNotEmpty(v, "b1", true);
  putIfNotEmpty(v, "i0", 0);
  putIfNotEmpty(v, "i1", -3);
  putIfNotEmpty(v, "u1", std::uint16_t{7});
  putIfNotEmpty(v, "a0", Value::array());
  putIfNotEmpty(v, "o0", Value::object());
  putIfNotEmpty(v, "n0", Value());
  putIfNotEmpty(v, "a1", Value::array({1}));
  putIfNotNull(v, "p0", Value());
  putIfNotNull(v, "p1", Value::object());
  EXPECT_EQ(marshal(v), R"({"s1":"x","b1":true,"i1":-3,"u1":7,"a1":[1],"p1":{}})");
}

}  // namespace
}  // namespace orvane::json

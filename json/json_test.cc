#include "json/json.h"

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace json {
namespace {

struct Item {
  std::string id;
  std::string name;
};

struct Sub {
  std::string a;
  std::string b;
};

struct Rec {
  std::string code;
  std::string status;
  std::string use_aqb;
  std::string kind;
  Sub sub;
  std::vector<Item> items;
};

const Fields<Rec>& RecFields() {
  static const Fields<Rec>* const fields = [] {
    auto* item = new Fields<Item>;
    item->Text("id", &Item::id).Text("name", &Item::name).Check("enabled");
    auto* sub = new Fields<Sub>;
    sub->Text("a", &Sub::a).Text("b", &Sub::b);
    auto* rec = new Fields<Rec>;
    rec->Text("code", &Rec::code)
        .Text("status", &Rec::status)
        .Text("use_aqb", &Rec::use_aqb)
        .Text("kind", &Rec::kind)
        .Check("ttl")
        .Record("sub", &Rec::sub, *sub)
        .List("items", &Rec::items, *item);
    return rec;
  }();
  return *fields;
}

// The filled fields of `r`, e.g. "code=1 sub.a=x items=[{id=7},{}]".
std::string Dump(const Rec& r) {
  std::string out;
  auto add = [&out](const char* name, const std::string& value) {
    if (value.empty()) return;
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += value;
  };
  add("code", r.code);
  add("status", r.status);
  add("use_aqb", r.use_aqb);
  add("kind", r.kind);
  add("sub.a", r.sub.a);
  add("sub.b", r.sub.b);
  if (!r.items.empty()) {
    if (!out.empty()) out += ' ';
    out += "items=[";
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      if (i > 0) out += ',';
      out += '{';
      if (!r.items[i].id.empty()) out += "id=" + r.items[i].id;
      if (!r.items[i].id.empty() && !r.items[i].name.empty()) out += ' ';
      if (!r.items[i].name.empty()) out += "name=" + r.items[i].name;
      out += '}';
    }
    out += ']';
  }
  return out;
}

// Decodes `text` into a record whose "code" already holds "old", so a test
// sees whether a value was left unchanged.
std::string DecodeDump(std::string_view text, bool* ok) {
  Rec r;
  r.code = "old";
  base::Error e = Decode(text, RecFields(), &r);
  *ok = e.ok();
  return Dump(r);
}

struct DecodeCase {
  std::string in;
  std::string want;  // Dump() of the record afterwards
  bool ok;
};

void RunDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    bool ok = false;
    EXPECT_EQ(c.want, DecodeDump(c.in, &ok)) << c.in;
    EXPECT_EQ(c.ok, ok) << c.in;
  }
}

// Rule 1: one well-formed JSON text with optional white space around it;
// anything else fails before any field is filled.
TEST(JsonDecodeTest, WholeTextMustBeWellFormed) {
  RunDecodeCases({
      {" \t\r\n{\"code\":\"1\"} \n", "code=1", true},
      {"", "code=old", false},
      {"   ", "code=old", false},
      {"<html><body>502 Bad Gateway</body></html>", "code=old", false},
      {"\xEF\xBB\xBF{\"code\":\"1\"}", "code=old", false},
      {std::string("{\"code\":\"1\"}\0", 13), "code=old", false},
      {"{\"code\":\"1\"} x", "code=old", false},
      {"{\"code\":\"1\"}{}", "code=old", false},
      {"{\"code\":\"1\",\"status\":\"ok\"", "code=old", false},
      {"{\"code\":\"1\",}", "code=old", false},
      {"{\"code\" \"1\"}", "code=old", false},
      {"{'code':'1'}", "code=old", false},
      {"{\"code\":\"1\",\"x\":01}", "code=old", false},
      {"{\"code\":\"1\",\"x\":1.}", "code=old", false},
      {"{\"code\":\"1\",\"x\":-}", "code=old", false},
      {"{\"code\":\"1\",\"x\":tru}", "code=old", false},
      {"{\"code\":\"a\tb\"}", "code=old", false},
      {"{\"code\":\"\\x41\"}", "code=old", false},
      {"{\"code\":\"\\u12\"}", "code=old", false},
      {"{\"code\":\"1\",\"items\":[{\"id\":\"7\"},]}", "code=old", false},
      // A type mismatch does not hide a later syntax error.
      {"{\"code\":1,\"status\":\"ok\"", "code=old", false},
  });
}

TEST(JsonDecodeTest, NestingIsCappedWithoutRecursion) {
  auto nested = [](int depth) {
    return "{\"code\":\"1\",\"x\":" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  bool ok = false;
  EXPECT_EQ("code=1", DecodeDump(nested(kMaxDepth), &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ("code=old", DecodeDump(nested(kMaxDepth + 1), &ok));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(Check(std::string(100000, '[')).ok());
  EXPECT_FALSE(Check(std::string(100000, '{')).ok());
  EXPECT_TRUE(
      Check(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')).ok());
}

// Rule 2: keys match ignoring case by simple case folding, unknown keys are
// skipped whatever their value, and the later of two equal keys wins.
TEST(JsonDecodeTest, KeysMatchBySimpleCaseFolding) {
  RunDecodeCases({
      {"{\"CODE\":\"1\"}", "code=1", true},
      {"{\"Code\":\"1\",\"STATUS\":\"s\",\"Use_Aqb\":\"no\"}",
       "code=1 status=s use_aqb=no", true},
      {"{\"\\u0043ode\":\"1\"}", "code=1", true},
      // U+017F LONG S folds to "s", U+212A KELVIN SIGN to "k".
      {"{\"\\u017Ftatus\":\"s\",\"u\xC5\xBF"
       "e_aqb\":\"no\",\"\\u212Aind\":\"k\"}",
       "code=old status=s use_aqb=no kind=k", true},
      {"{\"\xE2\x84\xAAIND\":\"k\"}", "code=old kind=k", true},
      // U+0130 has no simple folding, and "é" is not "e".
      {"{\"k\\u0130nd\":\"x\",\"cod\\u00e9\":\"x\"}", "code=old", true},
      {"{\"code \":\"x\",\"cod\":\"x\",\"\":\"x\"}", "code=old", true},
      {"{\"code\":\"1\",\"CODE\":\"2\",\"Code\":\"3\"}", "code=3", true},
      {"{\"sub\":{\"a\":\"1\",\"A\":\"2\"},\"SUB\":{\"b\":\"3\"}}",
       "code=old sub.a=2 sub.b=3", true},
      {"{\"items\":[{\"id\":\"1\"}],\"Items\":[{\"id\":\"2\"}]}",
       "code=old items=[{id=2}]", true},
      {"{\"x\":{\"code\":\"no\",\"y\":[1,-2.5e+30,true,null,{\"z\":[]}]},"
       "\"n\":123456789012345678901234567890e999999,\"code\":\"1\"}",
       "code=1", true},
  });
}

TEST(JsonDecodeTest, SimpleCaseFoldTable) {
  static const struct {
    char32_t in;
    char32_t want;
  } kCases[] = {
      {U'A', U'a'},     {U'z', U'z'},         {U'@', U'@'},
      {0x212A, U'k'},   {0x017F, U's'},       {0x00C9, 0x00E9},
      {0x0100, 0x0101}, {0x0101, 0x0101},     {0x0130, 0x0130},
      {0x00DF, 0x00DF}, {0x1E9E, 0x00DF},     {0x03A3, 0x03C3},
      {0x03C2, 0x03C3}, {0x0345, 0x03B9},     {0x2126, 0x03C9},
      {0x0410, 0x0430}, {0x0401, 0x0451},     {0x13F8, 0x13F0},
      {0x1F88, 0x1F80}, {0x10400, 0x10428},   {0x1E900, 0x1E922},
      {0xFF21, 0xFF41}, {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(static_cast<std::uint32_t>(c.want),
              static_cast<std::uint32_t>(SimpleCaseFold(c.in)))
        << std::hex << static_cast<std::uint32_t>(c.in);
  }
  EXPECT_EQ("k\xC3\xA9 \xCF\x83\xCF\x83\xEF\xBF\xBD",
            FoldKey("\xE2\x84\xAA\xC3\x89 \xCE\xA3\xCF\x82\xFF"));
}

// Rule 3: escapes resolved; invalid UTF-8 bytes and unpaired surrogate
// escapes each become U+FFFD.
TEST(JsonDecodeTest, StringsDecodeWithReplacementCharacters) {
  static const struct {
    const char* literal;  // the JSON string, quotes included
    const char* want;
  } kCases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4E2D")", "A\xC3\xA9\xE4\xB8\xAD"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uD800")", "\xEF\xBF\xBD"},
      {R"("\uDC00x")", "\xEF\xBF\xBDx"},
      {R"("\uD800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\uD800\n")", "\xEF\xBF\xBD\n"},
      {R"("\uD800\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\uD800\\uDC00")", "\xEF\xBF\xBD\\uDC00"},
      {"\"\xC3\xA9\xE9\xBB\x98\"", "\xC3\xA9\xE9\xBB\x98"},
      {"\"\xE9t\xE9\"", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"\"\x80\"", "\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF4\x90\x80\x80\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF0\x9F\x98\x80\x7F\"", "\xF0\x9F\x98\x80\x7F"},
  };
  for (const auto& c : kCases) {
    Rec r;
    base::Error e =
        Decode("{\"code\":" + std::string(c.literal) + "}", RecFields(), &r);
    EXPECT_TRUE(e.ok()) << c.literal << ": " << e.message();
    EXPECT_EQ(c.want, r.code) << c.literal;
  }
  Rec r;
  ASSERT_TRUE(Decode(R"({"code":"a\u0000b"})", RecFields(), &r).ok());
  EXPECT_EQ(std::string("a\0b", 3), r.code);
}

// Rule 4: null leaves a text or a record unchanged, empties a list, and as a
// list element gives an empty record; never an error.
TEST(JsonDecodeTest, NullValues) {
  RunDecodeCases({
      {"{\"code\":null}", "code=old", true},
      {"{\"code\":\"1\",\"CODE\":null}", "code=1", true},
      {"{\"sub\":{\"a\":\"x\"},\"sub\":null}", "code=old sub.a=x", true},
      {"{\"sub\":{\"a\":null}}", "code=old", true},
      {"{\"items\":[{\"id\":\"1\"}],\"items\":null}", "code=old", true},
      {"{\"items\":null}", "code=old", true},
      {"{\"items\":[null,{\"id\":\"2\"},null]}",
       "code=old items=[{},{id=2},{}]", true},
      {"{\"items\":[]}", "code=old", true},
  });
}

// Rule 5: a value of the wrong type leaves its field unchanged, the rest is
// still filled, and the decode reports an error.
TEST(JsonDecodeTest, WrongTypesFailTheDecodeButFillTheRest) {
  RunDecodeCases({
      {"{\"code\":1,\"status\":\"s\"}", "code=old status=s", false},
      {"{\"code\":true}", "code=old", false},
      {"{\"code\":false}", "code=old", false},
      {"{\"code\":{\"code\":\"x\"},\"kind\":\"k\"}", "code=old kind=k", false},
      {"{\"code\":[\"x\"],\"kind\":\"k\"}", "code=old kind=k", false},
      {"{\"sub\":{\"a\":\"x\"},\"sub\":[{\"a\":\"y\"}],\"sub\":\"z\"}",
       "code=old sub.a=x", false},
      {"{\"items\":[{\"id\":\"1\"}],\"items\":{\"id\":\"2\"}}",
       "code=old items=[{id=1}]", false},
      {"{\"items\":\"x\"}", "code=old", false},
      {"{\"items\":0}", "code=old", false},
      {"{\"items\":[1,{\"id\":\"2\"},\"x\",[{\"id\":\"3\"}],true]}",
       "code=old items=[{id=2}]", false},
      {"{\"items\":[{\"id\":7,\"name\":\"n\"}]}", "code=old items=[{name=n}]",
       false},
      {"{\"sub\":{\"a\":1.5e3,\"b\":\"y\"},\"code\":\"1\"}", "code=1 sub.b=y",
       false},
  });
}

// A checked key is held to the type rule of a text, though its value is kept
// nowhere: a string or null passes, anything else fails the decode and
// leaves the rest filled.
TEST(JsonDecodeTest, CheckedKeysMustHoldTexts) {
  RunDecodeCases({
      {"{\"ttl\":\"600\",\"code\":\"1\"}", "code=1", true},
      {"{\"ttl\":\"\\u0036\\uD800\\x\"}", "code=old", false},
      {"{\"ttl\":\"\\u0036\\uD800\"}", "code=old", true},
      {"{\"ttl\":null}", "code=old", true},
      {"{\"code\":\"1\"}", "code=1", true},
      {"{\"ttl\":600,\"code\":\"1\"}", "code=1", false},
      {"{\"TTL\":true,\"code\":\"1\"}", "code=1", false},
      {"{\"ttl\":\"600\",\"Ttl\":false}", "code=old", false},
      {"{\"ttl\":{\"code\":\"x\"},\"code\":\"1\"}", "code=1", false},
      {"{\"ttl\":[\"600\"],\"code\":\"1\"}", "code=1", false},
      {"{\"items\":[{\"id\":\"1\",\"enabled\":\"1\"}]}",
       "code=old items=[{id=1}]", true},
      {"{\"items\":[{\"id\":\"1\",\"enabled\":null}]}",
       "code=old items=[{id=1}]", true},
      {"{\"items\":[{\"id\":\"1\",\"enabled\":true},{\"id\":\"2\"}]}",
       "code=old items=[{id=1},{id=2}]", false},
      {"{\"items\":[{\"id\":\"1\",\"ENABLED\":1}]}", "code=old items=[{id=1}]",
       false},
  });
  Rec r;
  EXPECT_EQ("json: a number where the text \"ttl\" belongs",
            Decode("{\"ttl\":600}", RecFields(), &r).message());
}

// A number binding keeps the number's text as written; null leaves it, any
// other type fails the decode and leaves it too.
struct Numbered {
  std::string id;
  std::string ttl;
};

TEST(JsonDecodeTest, NumbersKeepTheirText) {
  static const Fields<Numbered>* const fields = [] {
    auto* f = new Fields<Numbered>;
    f->Number("id", &Numbered::id).Number("ttl", &Numbered::ttl);
    return f;
  }();
  static const struct {
    const char* in;
    const char* want;  // id, "|", ttl
    bool ok;
  } kCases[] = {
      {R"({"id":1234567890123456789012,"ttl":600})",
       "1234567890123456789012|600", true},
      {R"({"id":-0.5e-3,"TTL":0})", "-0.5e-3|0", true},
      {R"({"id":null,"ttl":1})", "old|1", true},
      {R"({"id":"7","ttl":1})", "old|1", false},
      {R"({"id":[7],"ttl":1})", "old|1", false},
      {R"({"id":true})", "old|", false},
  };
  for (const auto& c : kCases) {
    Numbered n;
    n.id = "old";
    base::Error e = Decode(c.in, *fields, &n);
    EXPECT_EQ(c.want, n.id + "|" + n.ttl) << c.in;
    EXPECT_EQ(c.ok, e.ok()) << c.in;
  }
  Numbered n;
  EXPECT_EQ("json: a string where the number \"id\" belongs",
            Decode(R"({"id":"7"})", *fields, &n).message());
}

// Rule 6: a top-level null is an empty record; other non-objects fail.
TEST(JsonDecodeTest, TopLevelValue) {
  RunDecodeCases({
      {"null", "code=old", true},
      {" null\n", "code=old", true},
      {"{}", "code=old", true},
      {"1", "code=old", false},
      {"\"code\"", "code=old", false},
      {"true", "code=old", false},
      {"[{\"code\":\"1\"}]", "code=old", false},
      {"[]", "code=old", false},
      {"nul", "code=old", false},
      {"null null", "code=old", false},
  });
}

// Callers decide by the kind: a text that is not what the rules say is a
// malformed reply, nesting beyond kMaxDepth is too large, and a decode that
// runs past its deadline timed out.
TEST(JsonDecodeTest, ErrorKinds) {
  using base::ErrorKind;
  std::string many_tokens = "{\"x\":[";
  for (int i = 0; i < 10000; ++i) many_tokens += "1,";
  many_tokens += "1],\"code\":\"1\"}";
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto never = std::chrono::steady_clock::time_point::max();
  const struct {
    std::string in;
    std::chrono::steady_clock::time_point deadline;
    ErrorKind want;
  } kCases[] = {
      {"", never, ErrorKind::kMalformedReply},
      {"<html></html>", never, ErrorKind::kMalformedReply},
      {"{\"code\":\"1\"} x", never, ErrorKind::kMalformedReply},
      {"{\"code\":1}", never, ErrorKind::kMalformedReply},
      {"{\"ttl\":1}", never, ErrorKind::kMalformedReply},
      {"[]", never, ErrorKind::kMalformedReply},
      {"{\"x\":" + std::string(kMaxDepth, '['), never, ErrorKind::kTooLarge},
      {many_tokens, past, ErrorKind::kTimeout},
  };
  for (const auto& c : kCases) {
    Rec r;
    const base::Error e = Decode(c.in, RecFields(), &r, c.deadline);
    EXPECT_TRUE(e.Is(c.want))
        << c.in.substr(0, 40) << ": " << base::ErrorKindName(e.kind()) << " "
        << e.message();
    EXPECT_EQ("", r.code) << c.in.substr(0, 40);
  }
  Rec r;
  EXPECT_TRUE(Decode(many_tokens, RecFields(), &r, never).ok());
  EXPECT_EQ("1", r.code);
  EXPECT_TRUE(
      Check(std::string(kMaxDepth + 1, '[')).Is(base::ErrorKind::kTooLarge));
  EXPECT_TRUE(Check("[1,]").Is(base::ErrorKind::kMalformedReply));
}

TEST(JsonDecodeTest, ErrorTextsNameTheFault) {
  Rec r;
  base::Error e = Decode("{\"code\":\"1\" x", RecFields(), &r);
  EXPECT_EQ("json: expected ',' or '}' at offset 12", e.message());
  e = Decode("{\"kind\":2,\"code\":3}", RecFields(), &r);
  EXPECT_EQ("json: a number where the text \"kind\" belongs", e.message());
}

}  // namespace
}  // namespace json

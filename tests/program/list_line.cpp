#include "list_line.h"

#include "prints.h"

#include <gtest/gtest.h>

#include <cctype>
#include <utility>

namespace quelvix::test {

namespace {

class Parser {
public:
    explicit Parser(std::string text) : text_(std::move(text)) {}

    // Returns the one value the text holds, or nothing, with error() saying why.
    std::optional<Json> parse()
    {
        Json value;
        if (!parse_value(value))
            return std::nullopt;
        if (at_ != text_.size())
            return fail("text after the value");
        return value;
    }
    const std::string& error() const { return error_; }

private:
    std::nullopt_t fail(const std::string& why)
    {
        if (error_.empty())
            error_ = why + " at " + std::to_string(at_);
        return std::nullopt;
    }
    bool eat(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        fail(std::string("expected ") + c);
        return false;
    }
    bool parse_value(Json& value)
    {
        if (at_ >= text_.size()) {
            fail("the text ends early");
            return false;
        }
        const char c = text_[at_];
        if (c == '{')
            return parse_object(value);
        if (c == '[')
            return parse_array(value);
        if (c == '"') {
            value.type = Json::Type::string;
            return parse_string(value.text);
        }
        value.type = Json::Type::number;
        const std::size_t from = at_;
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) != 0 || text_[at_] == '.'))
            ++at_;
        value.text = text_.substr(from, at_ - from);
        const auto dot = value.text.find('.');
        const std::string whole = value.text.substr(0, dot);
        if (whole.empty() || (whole.size() > 1 && whole[0] == '0') ||
            (dot != std::string::npos && (dot + 1 == value.text.size() ||
                                          value.text.find('.', dot + 1) != std::string::npos))) {
            fail("not a JSON number: " + value.text);
            return false;
        }
        return true;
    }
    bool parse_object(Json& value)
    {
        value.type = Json::Type::object;
        ++at_;
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            std::string key;
            Json member;
            if (!parse_string(key) || !eat(':') || !parse_value(member))
                return false;
            if (value.find(key) != nullptr) {
                fail("a key twice: " + key);
                return false;
            }
            value.names.push_back(key);
            value.values.push_back(std::move(member));
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            return eat('}');
        }
    }
    bool parse_array(Json& value)
    {
        value.type = Json::Type::array;
        ++at_;
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            Json item;
            if (!parse_value(item))
                return false;
            value.items.push_back(std::move(item));
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            return eat(']');
        }
    }
    static void put_utf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    bool parse_string(std::string& out)
    {
        if (!eat('"'))
            return false;
        while (at_ < text_.size() && text_[at_] != '"') {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20) {
                fail("a raw control character in a string");
                return false;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++at_;
                continue;
            }
            if (at_ + 1 >= text_.size()) {
                fail("an escape at the end");
                return false;
            }
            const char e = text_[at_ + 1];
            at_ += 2;
            if (e == '"' || e == '\\' || e == '/') {
                out += e;
            } else if (e == 'u' && at_ + 4 <= text_.size()) {
                out_code_ = std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16);
                put_utf8(out, static_cast<unsigned>(out_code_));
                at_ += 4;
            } else {
                fail(std::string("an escape the program never writes: \\") + e);
                return false;
            }
        }
        return eat('"');
    }

    std::string text_;
    std::size_t at_ = 0;
    std::string error_;
    unsigned long out_code_ = 0;
};

}  // namespace

std::optional<ListReport> expect_list(const Outcome& o)
{
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    const std::string eol = runner().eol();
    EXPECT_TRUE(o.out.size() > eol.size() && o.out.ends_with(eol)) << o.out;
    if (!o.out.ends_with(eol))
        return std::nullopt;
    const std::string body = o.out.substr(0, o.out.size() - eol.size());
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << "more than one line: " << o.out;
    Parser parser(body);
    auto json = parser.parse();
    EXPECT_TRUE(json) << parser.error() << ": " << o.out;
    if (!json)
        return std::nullopt;
    EXPECT_EQ(json->keys(), (std::vector<std::string>{"targets", "invalid", "run_s"})) << o.out;
    const Json* targets = json->find("targets");
    const Json* invalid = json->find("invalid");
    if (targets == nullptr || targets->type != Json::Type::object || invalid == nullptr ||
        invalid->type != Json::Type::array || json->find("run_s") == nullptr) {
        ADD_FAILURE() << "not the list's shape: " << o.out;
        return std::nullopt;
    }
    ListReport report{*json, targets->keys()};
    for (std::size_t i = 0; i < targets->names.size(); ++i) {
        const std::string& name = targets->names[i];
        const Json& target = targets->values[i];
        SCOPED_TRACE(name);
        const Json* outcome = target.find("outcome");
        if (outcome == nullptr) {
            ADD_FAILURE() << "no outcome: " << o.out;
            return std::nullopt;
        }
        const bool up = outcome->text == "connected";
        std::vector<std::string> keys = {"target"};
        const std::vector<std::string> members = member_keys(up, target.find("reason") != nullptr);
        keys.insert(keys.end(), members.begin(), members.end());
        EXPECT_EQ(target.keys(), keys) << o.out;
        if (target.keys() != keys)
            return std::nullopt;
        EXPECT_EQ(target.find("target")->text, name);
        EXPECT_EQ(target.find("up")->text, up ? "1" : "0");
        // A target's run ends within the whole run's.
        EXPECT_LE(target.ms("run_s"), json->ms("run_s")) << o.out;
        EXPECT_GE(target.ms("run_s"), target.ms("lookup_s")) << o.out;
    }
    EXPECT_LE(json->ms("run_s"), static_cast<double>(o.elapsed.count()) + 1) << o.out;
    return report;
}

}  // namespace quelvix::test

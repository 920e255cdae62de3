#include "host/serve/http_message.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "host/base/printable_text.h"

namespace qel::host::serve {

bool same_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

namespace {

const std::string* find(const HeaderList& list, std::string_view name, bool nocase) {
    for (const auto& [key, value] : list)
        if (nocase ? same_nocase(key, name) : key == name) return &value;
    return nullptr;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const { return find(headers, name, true); }

size_t HttpRequest::header_count(std::string_view name) const {
    return size_t(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return same_nocase(h.first, name); }));
}

const std::string* HttpRequest::param(std::string_view name) const { return find(params, name, false); }

std::string HttpRequest::route_text() const { return method + " " + quoted_excerpt(target); }

std::string percent_decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

void decode_target(HttpRequest& request) {
    const std::string_view target = request.target;
    const size_t question = target.find('?');
    request.path = percent_decoded(target.substr(0, question), false);
    request.params.clear();
    if (question == std::string_view::npos) return;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            request.params.emplace_back(percent_decoded(pair.substr(0, equals), true),
                                        equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1), true));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

HttpAnswer json_answer(int status, std::string json) {
    HttpAnswer answer;
    answer.status = status;
    answer.content_type = "application/json";
    answer.body = std::make_shared<const std::string>(std::move(json));
    return answer;
}

HttpAnswer error_answer(int status, const std::string& message) {
    // Bytes that are not UTF-8 come out as U+FFFD rather than throwing.
    return json_answer(status, nlohmann::json{{"error", printable_text(message)}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qel::host::serve

#include "remote/http_request_reader.h"

#include "remote/equals_ignoring_ascii_case.h"

#include <algorithm>
#include <string_view>

namespace remote::detail {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// A decimal whole number of zero or more, digits only (surrounding blanks allowed). Values past
// the cap are reported as over it without overflowing.
bool parse_length(std::string_view text, std::size_t cap, std::size_t &length, bool &over_cap)
{
    text = trimmed(text);
    if (text.empty())
        return false;
    std::size_t value = 0;
    over_cap = false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Before each multiplication value is at most cap, and it stops growing at the first step
        // past it: with a cap of 1000, "12345" stops at 1234. The remaining characters are still
        // checked to be digits.
        if (!over_cap) {
            value = value * 10 + std::size_t(c - '0');
            over_cap = value > cap;
        }
    }
    length = value;
    return true;
}

} // namespace

HttpRequestReader::HttpRequestReader(std::size_t max_head, std::size_t max_body)
    : _max_head(max_head), _max_body(max_body)
{ }

HttpRequestReader::State HttpRequestReader::feed(const char *data, std::size_t size)
{
    if (_state != State::need_more)
        return _state;

    if (!_head_done) {
        // Never buffer more than the head cap plus what one complete head may carry of body.
        std::size_t room = _max_head + _max_body + 4 - _buffer.size();
        // The room cannot wrap below zero: a buffer longer than _max_head without a head end has
        // already set head_too_large. Whatever is cut off here lies beyond the largest head and
        // body allowed.
        _buffer.append(data, std::min(size, room));

        // The head ends at the first empty line ("\n\n" or "\n\r\n").
        std::size_t head_end = std::string::npos;
        std::size_t p = _scan_from;
        while ((p = _buffer.find('\n', p)) != std::string::npos) {
            if (p + 1 >= _buffer.size())
                break;
            if (_buffer[p + 1] == '\n') {
                head_end = p + 2;
                break;
            }
            if (_buffer[p + 1] == '\r') {
                if (p + 2 >= _buffer.size())
                    break;
                if (_buffer[p + 2] == '\n') {
                    head_end = p + 3;
                    break;
                }
            }
            ++p;
        }
        if (head_end == std::string::npos) {
            // Resume at a newline whose following bytes have not arrived, otherwise past
            // everything searched. After "A\r\n\r" the scan stays at index 2, so a next chunk "\n"
            // completes the empty line and head_end becomes 5.
            _scan_from = p == std::string::npos ? _buffer.size() : p;
            if (_buffer.size() > _max_head)
                _state = State::head_too_large;
            return _state;
        }
        // One large chunk can bring the end of the head along with too long a head, which the
        // check above does not see.
        if (head_end > _max_head) {
            _state = State::head_too_large;
            return _state;
        }
        _head_done = true;
        _parse_head(head_end);
        if (_state != State::need_more)
            return _state;
        // Only now may the head go: _parse_head() works on views into _buffer and copies what it
        // keeps into _request.
        _buffer.erase(0, head_end);
    } else {
        // Always above zero, since a buffer that already held the whole body would have completed
        // the request.
        std::size_t missing = _body_wanted - _buffer.size();
        _buffer.append(data, std::min(size, missing));
    }

    // Also reached straight after the head, so a POST with length 0 or with its body in the same
    // chunk completes in this call.
    if (_buffer.size() >= _body_wanted) {
        _request.body.assign(_buffer, 0, _body_wanted);
        _buffer.clear();
        _state = State::complete;
    }
    return _state;
}

void HttpRequestReader::_parse_head(std::size_t head_end)
{
    std::string_view head(_buffer.data(), head_end);
    std::size_t line_end = head.find('\n');
    std::string_view request_line = trimmed(head.substr(0, line_end));

    // METHOD SP target SP HTTP/x.y, split at runs of blanks.
    std::string_view words[4];
    int count = 0;
    std::string_view rest = request_line;
    while (!rest.empty() && count < 4) {
        std::size_t end = 0;
        while (end < rest.size() && !is_space(rest[end]))
            ++end;
        words[count++] = rest.substr(0, end);
        rest = trimmed(rest.substr(end));
    }
    if (count != 3 || words[2].substr(0, 5) != "HTTP/") {
        _state = State::bad_request;
        return;
    }
    _request.method = std::string(words[0]);
    _request.target = std::string(words[1]);

    // The first of each header counts.
    std::string_view length_text;
    bool has_length = false;
    const auto keep_first = [](std::optional<std::string> &field, std::string_view value) {
        if (!field)
            field = std::string(trimmed(value));
    };
    std::size_t pos = line_end + 1;
    while (pos < head.size()) {
        std::size_t next = head.find('\n', pos);
        std::string_view line = head.substr(pos, next - pos);
        pos = next == std::string_view::npos ? head.size() : next + 1;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = trimmed(line.substr(0, colon));
        if (!has_length && equals_ignoring_ascii_case(name, "content-length")) {
            length_text = line.substr(colon + 1);
            has_length = true;
        } else if (equals_ignoring_ascii_case(name, "x-velmora-key")) {
            keep_first(_request.key_header, line.substr(colon + 1));
        } else if (equals_ignoring_ascii_case(name, "host")) {
            keep_first(_request.host, line.substr(colon + 1));
        } else if (equals_ignoring_ascii_case(name, "origin")) {
            keep_first(_request.origin, line.substr(colon + 1));
        } else if (equals_ignoring_ascii_case(name, "content-type")) {
            keep_first(_request.content_type, line.substr(colon + 1));
        }
    }

    // Only a POST has a body; without Content-Length it is empty.
    if (_request.method != "POST") {
        _state = State::complete;
        return;
    }

    std::size_t length = 0;
    bool over_cap = false;
    if (has_length && !parse_length(length_text, _max_body, length, over_cap)) {
        _request.bad_length = true;
    } else if (over_cap) {
        _request.bad_length = true;
    }
    if (_request.bad_length) {
        _state = State::complete;
        return;
    }
    _body_wanted = length;
}

} // namespace remote::detail

#include "orxstring.h"

namespace halvo {

namespace {
template <class Args>
std::string FormatImpl(std::string_view templ, const Args& args) {
    std::string out;
    out.reserve(templ.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        if (c == '%' && i + 1 < templ.size() && (templ[i + 1] == 's' || templ[i + 1] == 'S') &&
            next != args.end()) {
            out.append(next->data(), next->size());
            ++next;
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
}  // namespace

std::string FormatEngineMessage(std::string_view templ, const std::vector<std::string>& args) {
    return FormatImpl(templ, args);
}

std::string FormatEngineMessage(std::string_view templ,
                                std::initializer_list<std::string_view> args) {
    return FormatImpl(templ, args);
}

}  // namespace halvo

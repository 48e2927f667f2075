/*
 * Turns an Answer into the form its caller needs: text the handler kept is moved out as is, a
 * value is serialised, and text is parsed back when a value is wanted.
 */
#include "commands/answer.h"

namespace commands {

std::shared_ptr<const std::string> Answer::into_shared_text() && {
    if (auto* text = std::get_if<Text>(&content_)) return std::move(text->text);
    return std::make_shared<const std::string>(jsonutil::compact(std::get<Json>(content_)));
}

Result<Json> Answer::into_value() && {
    if (auto* text = std::get_if<Text>(&content_)) return jsonutil::parse_strict(*text->text);
    return std::move(std::get<Json>(content_));
}

}  // namespace commands

/*
 * Lets code that already holds a parsed message get its safety texts without parsing again.
 */
#pragma once
#include "parse/mime.h"
#include "parse/safety_headers.h"

namespace larkpost::parse {

SafetyTexts safety_texts(const mime::Message& message);

}  // namespace larkpost::parse

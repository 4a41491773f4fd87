/*
 * Looks the code up in glibc's untranslated descriptions, falling back to the bare number.
 */
#include "core/base/SystemErrorText.h"

#include <cstring>

#include "core/base/text/Decimal.h"

namespace plimsa {

std::string systemErrorText(int code) {
  if (const char* text = ::strerrordesc_np(code)) return text;
  return "error " + decimal(code);
}

}  // namespace plimsa

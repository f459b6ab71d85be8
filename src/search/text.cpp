#include "search/text.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include "base/utf8.h"

namespace {

// Both patterns are RE2 syntax and rely on RE2's own semantics: "\b" is an ASCII word boundary
// (every non-ASCII character counts as a non-word character) and "(?i)" folds by Unicode simple
// case folding without Turkish rules, so the dotted İ and the dotless ı escape entries with "i".
constexpr std::string_view junkText =
    R"((?i)(\b(shorts|teaser|trailer|reaction|karaoke|tutorial|interview|podcast|remix|sped up|slowed|nightcore|cover|fragment|fragman|reklam|reaksiyon|söyleşi|röportaj|tanıtım|kamera arkası|edit|snippet|lyrics reaction|mix|derleme|potpori|konser kaydı)\b|#shorts))";

constexpr std::string_view decorationText =
    R"((?i)\b(official music video|official video|official audio|official|music video|video klip|video clip|lyrics|lyric video|şarkı sözleri|remastered|hd|hq|4k|audio|klip|orijinal|full)\b)";

// Turkish letters (and the circumflexed small vowels) that matching treats as their plain ASCII
// counterparts. Â, Î and Û are deliberately absent: they only lose their case.
char32_t foldTurkish(char32_t c) {
  switch (c) {
    case U'İ':
    case U'I':
    case U'ı':
    case U'î': return U'i';
    case U'ş':
    case U'Ş': return U's';
    case U'ğ':
    case U'Ğ': return U'g';
    case U'ü':
    case U'Ü':
    case U'û': return U'u';
    case U'ö':
    case U'Ö': return U'o';
    case U'ç':
    case U'Ç': return U'c';
    case U'â': return U'a';
    default: return c;
  }
}

bool isWordChar(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: return true;
    default: return false;
  }
}

char32_t lower(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace

const re2::RE2& junkPattern() {
  static const re2::RE2 re{re2::StringPiece(junkText.data(), junkText.size())};
  return re;
}

const re2::RE2& decorationPattern() {
  static const re2::RE2 re{re2::StringPiece(decorationText.data(), decorationText.size())};
  return re;
}

void compilePatterns() {
  junkPattern();
  decorationPattern();
}

bool isJunk(std::string_view title) {
  return re2::RE2::PartialMatch(re2::StringPiece(title.data(), title.size()), junkPattern());
}

std::string stripDecorations(std::string_view text) {
  std::string s(text);
  // GlobalReplace resumes each search at the end of the previous match but lets "\b" see the
  // real character before it, so adjacent decorations ("HD HQ 4K") all go.
  re2::RE2::GlobalReplace(&s, decorationPattern(), " ");
  return s;
}

std::string norm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;  // a separator was seen since the last kept character
  const auto keep = [&](auto&& put) {
    if (gap && !out.empty()) out += ' ';
    gap = false;
    put();
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // most titles are mostly ASCII
      ++i;
      if (b >= 'A' && b <= 'Z') {
        keep([&] { out += static_cast<char>(b - 'A' + 'a'); });
      } else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
        keep([&] { out += static_cast<char>(b); });
      } else {
        gap = true;
      }
      continue;
    }
    const utf8::rune r = utf8::decode(text, i);
    i += r.size;
    if (r.cp == utf8::invalid) {
      gap = true;
      continue;
    }
    const char32_t c = lower(foldTurkish(r.cp));
    if (isWordChar(c)) {
      keep([&] { utf8::append(out, c); });
    } else {
      gap = true;
    }
  }
  return out;
}

std::string musicKey(std::string_view name, std::string_view artist) {
  std::string n = norm(stripDecorations(name));
  const std::string a = norm(stripDecorations(artist));
  // A plain substring test: the artist "yol" is already in the name "yolcu".
  if (!a.empty() && n.find(a) == std::string::npos) return a + " " + n;
  return n;
}

std::string simpleLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      ++i;
      continue;
    }
    const utf8::rune r = utf8::decode(text, i);
    if (r.cp == utf8::invalid) {
      out += text[i];
    } else {
      utf8::append(out, lower(r.cp));
    }
    i += r.size;
  }
  return out;
}

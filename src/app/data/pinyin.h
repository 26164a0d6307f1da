// Pinyin for the local list: the first letter of an ideograph, a whole text as upper-case
// syllables over its GB18030 bytes, and the stack of search levels.
#pragma once

#include <string>
#include <vector>

#include "platform/sd_types.h"

enum : uint32 { PINYIN_LEVEL1_FIRST = 1601, PINYIN_LEVEL1_LAST = 5589, PINYIN_LEVEL2_FIRST = 5601,
                PINYIN_LEVEL2_LAST = 8794 };

// The lower-case first letter of U+4E00..U+9FA5; '#' for every other character.
char pinyinFirstLetter(char16_t c);
// The syllable of a GB2312 hanzi by area x 100 + position; "" when the code has none.
const char *FindLetter(uint32 code);

class ChineseToPinyin {
 public:
  // Latin letters upper-cased, other ASCII kept, each GB2312 hanzi as its syllable, GB2312
  // symbols dropped, other bytes by the byte rule. FALSE (nil) for a null or empty text; a text
  // that does not convert (broken UTF-8) gives "".
  static BOOL pinyinFromChiniseString(const char *text, std::string *out);
  // The upper-case first letter of the text's first character, or '#'.
  static char sortSectionTitle(const char *text);
};

// A growable array used as a stack, its top the last element. T is a handle that can be null
// (a pointer or shared_ptr): pop and peek answer null when empty.
template <typename T>
class StackArray {
 public:
  void push(T item) { items_.push_back(std::move(item)); }
  T pop() {
    if (items_.empty()) return T();
    T top = std::move(items_.back());
    items_.pop_back();
    return top;
  }
  T peek() const { return items_.empty() ? T() : items_.back(); }
  void popAll() {
    while (pop() != nullptr) {
    }
  }
  size_t count() const { return items_.size(); }

 private:
  std::vector<T> items_;
};

// A transform for tests: "SUFFIX:s" appends s, registered once per test
// binary that includes this header.
#pragma once

#include <cstring>
#include <string>

#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/io/file.h"
#include "tera/transform/transform.h"

// "SUFFIX:s" appends s; stored as its suffix string. Codes of its own, safe on
// any thread; eval counts the characters of the text.
class SuffixTransform : public TeraTransform {
  public:
    explicit SuffixTransform(const char* suffix = "", const char* encoding = "")
        : suffix_(suffix), encoding_(encoding) {}

    char* code(const char* text, AceAttach* arena) override {
        if (!text) return nullptr;
        return arena->strdup((std::string(text) + suffix_).c_str());
    }
    int eval(const char* text) override { return text ? static_cast<int>(std::strlen(text)) : -1; }
    int read(AceFile* file) override {
        char* s = file->get_string();
        if (!s) return -1;
        suffix_ = s;
        if (!file->is_mapped()) AceMem::operator delete(s);
        return 0;
    }
    int write(AceFile* file) override { return file->put_string(suffix_.c_str()); }
    int magic() const override { return ace_str_to_magic("TSUFX"); }
    TeraTransform* create(const char* name, const char* encoding) const override {
        if (!name) return new SuffixTransform();
        if (std::strncmp(name, "SUFFIX:", 7) != 0) return nullptr;
        return new SuffixTransform(name + 7, encoding ? encoding : "");
    }
    TeraTransform* clone() const override { return new SuffixTransform(suffix_.c_str(), encoding_.c_str()); }
    bool use_field_map() const override { return false; }
    bool is_thread_safe() const override { return true; }

    std::string suffix_;
    std::string encoding_;
};

inline SuffixTransform tera_test_suffix_prototype;
inline TeraTransformNode tera_test_suffix_node(&tera_test_suffix_prototype, 2);

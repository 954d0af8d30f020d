// A transform for the extraction tests: "LIST:k" maps a text to itself
// with a suffix, and as a control function to k values "text#0" ... ; the
// texts "void" and "skip" give no list (0) and a refused one (-1). It counts
// its calls.
#pragma once

#include <cstring>
#include <string>

#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "tera/transform/transform.h"

class DamoListTransform : public TeraTransform {
  public:
    explicit DamoListTransform(int k, const char* suffix = "") : k_(k), suffix_(suffix) {}

    char* code(const char* text, AceAttach* arena) override {
        calls++;
        if (!text || std::strcmp(text, "null") == 0) return nullptr;
        return arena->strdup((std::string(text) + suffix_).c_str());
    }
    int code_list(const char* text, char*** list, AceAttach* arena) override {
        calls++;
        const std::string t = text ? text : "";
        if (t == "void") return 0;
        if (t == "skip") return -1;
        char** out = static_cast<char**>(arena->malloc(int64_t(k_ > 0 ? k_ : 1) * int64_t(sizeof(char*))));
        for (int i = 0; i < k_; i++)
            out[i] = t == "nulls" ? nullptr : arena->strdup((t + "#" + std::to_string(i)).c_str());
        *list = out;
        return k_;
    }
    int magic() const override { return ace_str_to_magic("TLIST"); }
    TeraTransform* create(const char*, const char*) const override { return nullptr; }
    TeraTransform* clone() const override { return new DamoListTransform(k_, suffix_.c_str()); }

    int calls = 0;

  private:
    int k_;
    std::string suffix_;
};

// RinAliasReader: the global aliases of a base field, read once from a Java
// array of com.tallimar.rin.RinAlias objects and handed to the field build as
// a TeraAliasReader.
#pragma once

#include <jni.h>

#include <cstdint>

#include "ace/core/mem.h"
#include "tera/list/reader.h"

class RinAliasReader : public TeraAliasReader {
  public:
    // Copies "to", "from" and "penalty" of every element of aliases (a
    // RinAlias[]) in array order; a null text stays a null entry (a null "to"
    // is a stand-alone alias). Throws AceNullpointerException "aliases[i]"
    // for a null element, AceException when the class or a field cannot be
    // found or an element cannot be read; nothing is kept then.
    RinAliasReader(JNIEnv* env, jobjectArray aliases);
    ~RinAliasReader() override = default;

    // The entry at the read position ("to", "from", the penalty widened from
    // its signed byte, the position as location): 1; 0 after the last one.
    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override;
    // Back to the first entry: 0.
    int rewind() override;

    int size() const { return count_; }

  private:
    AceAttach attach_;       // the texts and the three arrays
    int count_ = 0;          // number of entries
    char** to_ = nullptr;    // "to" of each entry, or null
    char** from_ = nullptr;  // "from" of each entry, or null
    int8_t* penalty_ = nullptr;
    int position_ = 0;  // next entry to hand out
};

// The tests of assessment rules: acceptors judge a whole result (its number
// of suggestions, the qualities of the first ones, their relation words, a
// field's quality), filters judge one suggestion before a rule passes it on.
//
// A suggestion's relation list is its record info read as words separated
// by blanks; a rule that passes a suggestion appends its relation word.
//
//   DareOvriRecordMinDiffAcceptor diff(10);
//   diff.accept(result);   // one suggestion, or the first two 10 apart
#pragma once

#include <memory>
#include <string>
#include <vector>

class DastResult;
struct DastSuggestion;

// Whether the blank-separated words of list (at most 1024 read) hold word.
bool dare_relation_contains(const char* list, const char* word);

// ---- Acceptors ----

class DareOvriAcceptor {
  public:
    DareOvriAcceptor() = default;
    DareOvriAcceptor(const DareOvriAcceptor&) = delete;
    DareOvriAcceptor& operator=(const DareOvriAcceptor&) = delete;
    virtual ~DareOvriAcceptor() = default;
    // Whether the result (null: none) passes.
    virtual bool accept(const DastResult* r) const = 0;
    // A time-analysis message naming the acceptor (also reported under the
    // trace switch OVRI_ACCEPTOR for the detailed ones).
    virtual void describe() const = 0;
};

// Accepts when every child accepts (none: accepts); stops at the first
// that rejects.
class DareOvriAndAcceptor : public DareOvriAcceptor {
  public:
    void add(std::unique_ptr<DareOvriAcceptor> child) { children_.push_back(std::move(child)); }
    int num_children() const { return int(children_.size()); }
    bool accept(const DastResult* r) const override;
    void describe() const override;

  protected:
    std::vector<std::unique_ptr<DareOvriAcceptor>> children_;
};

// Accepts when some child accepts (none: rejects).
class DareOvriOrAcceptor : public DareOvriAndAcceptor {
  public:
    bool accept(const DastResult* r) const override;
    void describe() const override;
};

// Exactly / at least / at most n suggestions.
class DareOvriHasNumRecordsAcceptor : public DareOvriAcceptor {
  public:
    explicit DareOvriHasNumRecordsAcceptor(int n) : n_(n) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    int n_;
};

class DareOvriMinNumRecordsAcceptor : public DareOvriAcceptor {
  public:
    explicit DareOvriMinNumRecordsAcceptor(int n) : n_(n) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    int n_;
};

class DareOvriMaxNumRecordsAcceptor : public DareOvriAcceptor {
  public:
    explicit DareOvriMaxNumRecordsAcceptor(int n) : n_(n) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    int n_;
};

// The first suggestion reaches quality q.
class DareOvriRecordMinQualAcceptor : public DareOvriAcceptor {
  public:
    explicit DareOvriRecordMinQualAcceptor(int q) : q_(q) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    int q_;
};

// One suggestion, or the first two at least d apart.
class DareOvriRecordMinDiffAcceptor : public DareOvriAcceptor {
  public:
    explicit DareOvriRecordMinDiffAcceptor(int d) : d_(d) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    int d_;
};

// As RecordMinDiff, but against the first suggestion whose string in the
// dedup field differs from the first one's.
class DareOvriRecordMinDiffWithDedupAcceptor : public DareOvriAcceptor {
  public:
    DareOvriRecordMinDiffWithDedupAcceptor(int d, int field) : d_(d), field_(field) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    int d_, field_;
};

// No suggestion's / some suggestion's relation list holds the word.
class DareOvriExcludeRelationAcceptor : public DareOvriAcceptor {
  public:
    explicit DareOvriExcludeRelationAcceptor(std::string w) : word_(std::move(w)) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    std::string word_;
};

class DareOvriIncludeRelationAcceptor : public DareOvriAcceptor {
  public:
    explicit DareOvriIncludeRelationAcceptor(std::string w) : word_(std::move(w)) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    std::string word_;
};

// A condition on one session field: the first suggestion's quality in it
// reaches min and lies within maxDiff of the field's best quality; a
// mandatory field (default above 0) without query passes.
class DareOvriCompatFieldAcceptor : public DareOvriAcceptor {
  public:
    DareOvriCompatFieldAcceptor(int field, int min, int maxDiff, int def)
        : field_(field), min_(min), maxDiff_(maxDiff), default_(def) {}
    bool accept(const DastResult* r) const override;
    void describe() const override;

  private:
    int field_, min_, maxDiff_, default_;
};

// ---- Filters ----

class DareOvriFilter {
  public:
    DareOvriFilter() = default;
    DareOvriFilter(const DareOvriFilter&) = delete;
    DareOvriFilter& operator=(const DareOvriFilter&) = delete;
    virtual ~DareOvriFilter() = default;
    // Whether the suggestion passes.
    virtual bool accept(const DastSuggestion& s) const = 0;
};

// Every child passes (none: passes) / some child passes (none: fails). The
// children are shared: a named filter may be used by several rules.
class DareOvriAndFilter : public DareOvriFilter {
  public:
    void add(std::shared_ptr<DareOvriFilter> child) { children_.push_back(std::move(child)); }
    bool accept(const DastSuggestion& s) const override;

  protected:
    std::vector<std::shared_ptr<DareOvriFilter>> children_;
};

class DareOvriOrFilter : public DareOvriAndFilter {
  public:
    bool accept(const DastSuggestion& s) const override;
};

class DareOvriRecordMinQualFilter : public DareOvriFilter {
  public:
    explicit DareOvriRecordMinQualFilter(int q) : q_(q) {}
    bool accept(const DastSuggestion& s) const override;

  private:
    int q_;
};

class DareOvriFieldMinQualFilter : public DareOvriFilter {
  public:
    DareOvriFieldMinQualFilter(int field, int q) : field_(field), q_(q) {}
    bool accept(const DastSuggestion& s) const override;

  private:
    int field_, q_;
};

class DareOvriFieldValueFilter : public DareOvriFilter {
  public:
    DareOvriFieldValueFilter(int field, std::string text) : field_(field), text_(std::move(text)) {}
    bool accept(const DastSuggestion& s) const override;

  private:
    int field_;
    std::string text_;
};

// The relation list holds / does not hold the word; the whole relation text
// is the text.
class DareOvriExcludeRelationFilter : public DareOvriFilter {
  public:
    explicit DareOvriExcludeRelationFilter(std::string w) : word_(std::move(w)) {}
    bool accept(const DastSuggestion& s) const override;

  private:
    std::string word_;
};

class DareOvriIncludeRelationFilter : public DareOvriFilter {
  public:
    explicit DareOvriIncludeRelationFilter(std::string w) : word_(std::move(w)) {}
    bool accept(const DastSuggestion& s) const override;

  private:
    std::string word_;
};

class DareOvriIsRelationFilter : public DareOvriFilter {
  public:
    explicit DareOvriIsRelationFilter(std::string t) : text_(std::move(t)) {}
    bool accept(const DastSuggestion& s) const override;

  private:
    std::string text_;
};

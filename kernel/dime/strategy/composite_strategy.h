// DimeCompositeStrategy: the base of the strategies made of sub-methods
// (switch, vote, prune, support). The snapshot of a strategy's instant
// extension is the snapshots of its sub-methods in their order, then those of
// the strategy's own parts; the base walks both, so that each strategy only
// names which sub-methods and parts take part.
#pragma once

#include "dast/method/dast_method.h"
#include "dime/value/field_method.h"

class AceFile;
struct AceSnapshotInterface;
class TeraTransform;

// The overrides every strategy defines: its recall options and another
// strategy's, build, stored form and recall, and the instant update that it
// forwards to its sub-methods (beside its own parts).
#define DIME_STRATEGY_OVERRIDES                                 \
    int configure_recall_options(const char* options) override; \
    using DastBaseMethod::reconfigure;                          \
    int reconfigure(const DastBaseMethod* other) override;      \
    DIME_STORE_OVERRIDES;                                       \
    DIME_RECALL_OVERRIDES;                                      \
    const TeraMap* get_tera_map() const override;               \
    bool thread_safe() const override;                          \
    bool has_instant_ext() override;                            \
    DIME_INSTANT_OVERRIDES;                                     \
    void instant_ext_create() override;                         \
    int instant_ext_load() override;                            \
    int set_from_limit(unsigned base_id) override;              \
    int release_snapshot() override

class DimeCompositeStrategy : public DastBaseMethod {
  public:
    DimeCompositeStrategy() = default;
    // A strategy owns its sub-methods: it is never copied.
    DimeCompositeStrategy(const DimeCompositeStrategy&) = delete;
    DimeCompositeStrategy& operator=(const DimeCompositeStrategy&) = delete;

    unsigned snapshot_size() final;
    int create_snapshot(int** cursor) final;
    int activate_snapshot(int** cursor) final;
    int clean_snapshot(int** cursor) final;

  protected:
    // The sub-methods whose snapshot cells come first (0 while they have
    // none); a null sub-method is skipped.
    virtual int snapshot_method_count() const = 0;
    virtual DastBaseMethod* snapshot_method(int i) const = 0;
    // The strategy's own parts behind them; a null part is skipped.
    virtual int snapshot_part_count() const { return 0; }
    virtual AceSnapshotInterface* snapshot_part(int) const { return nullptr; }

  private:
    enum Step { SIZE, CREATE, ACTIVATE, CLEAN };
    int forward(Step step, int** cursor);
};

// The stored form of a strategy's parts, shared by the strategies.
// The transformations of the n sub-methods: the mask of those that have
// one, then each with its type. 0, or -1 (check report).
int dime_save_transforms(AceFile* file, TeraTransform* const* transforms, int n);
int dime_read_transforms(AceFile* file, TeraTransform** transforms, int n);
// The n sub-methods, each in its part "Sub-Method <i>": its type code, then
// its stored form. 0, or -1 (check report; a missing sub-method fails).
int dime_save_sub_methods(AceFile* file, DastBaseMethod* const* methods, int n);
// The same read back, each made by the registry from its type code;
// produceText is the check report of a code the registry does not know.
int dime_read_sub_methods(AceFile* file, DastBaseMethod** methods, int n, const char* produceText);

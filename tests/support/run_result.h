// Runs for the tests: options spelt as a chain, and a run's end as the
// result code that the front ends give it, for tests that compare runs by
// their codes.
#pragma once

#include "common/result_code.h"
#include "engine/extract_observer.h"
#include "engine/extract_options.h"

namespace ombrex::test {

ResultCode resultCode(const RunResult& result);

// ExtractOptions built up: test::Options().shellStored().replace(). Of the
// existing-file rules the strongest named stays: freshen over newer over
// replace, whatever the order.
struct Options : ExtractOptions {
    Options& test() { return set(testOnly); }
    Options& all() { return set(allEntries); }
    Options& stored() { return set(storedFolders); }
    Options& hidden() { return set(includeHidden); }
    // The front ends' values: stored folders without hidden entries, or no
    // stored folders with them.
    Options& shellStored() { return stored(); }
    Options& shellFlat() { return hidden(); }
    Options& replace() { return rule(ExistingFiles::Replace); }
    Options& newer() { return rule(ExistingFiles::Newer); }
    Options& freshen() { return rule(ExistingFiles::Freshen); }

private:
    Options& set(bool& field) {
        field = true;
        return *this;
    }
    Options& rule(ExistingFiles r) {
        if (int(r) > int(existing)) existing = r;
        return *this;
    }
};

// extractEntries over archive with options, its destination and
// password given here (either may be null); the run's result code.
ResultCode extract(const Archive& archive, const char* destination, const char* password, ExtractOptions options,
                   ExtractObserver* observer = nullptr);

}  // namespace ombrex::test

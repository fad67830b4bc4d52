// Tests of what a user without the superuser's powers meets: folders that may be read but not
// searched, files that may not be read. Tests run as root in CI, where permission bits would not
// hold; this takes the override away from the test's own thread for a while.
#pragma once

namespace testutil {

// While an object lives, the calling thread works without the capabilities that override file
// permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): permission bits hold for it as for any
// user. Capabilities belong to each thread, so other threads keep theirs; the destructor gives them
// back. Without those capabilities in the first place, nothing changes.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride();
    ~WithoutPermissionOverride();
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

    // True when permission bits hold for this thread now (probed on a folder of mode 0).
    bool Holds() const;

private:
    bool dropped_ = false;
    unsigned effective_[2] = {}; // the effective set before, to give back
};

} // namespace testutil

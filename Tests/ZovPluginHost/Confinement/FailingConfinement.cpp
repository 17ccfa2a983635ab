// A confinement that always fails, for the runner ZovPluginHostFailingSandbox:
// with the error text that the test put in ZOV_TEST_CONFINEMENT_ERROR, or with
// none when that is unset.

#include "Confinement.h"

#include <cstdlib>

namespace zov {

namespace {

class FailingConfinement final : public PreparedConfinement {
public:
    void enter() const override {
        const char* text = std::getenv("ZOV_TEST_CONFINEMENT_ERROR");
        throw ConfinementError(text ? std::optional<std::string>(text) : std::nullopt);
    }
};

} // namespace

std::unique_ptr<PreparedConfinement> prepareConfinement() {
    return std::make_unique<FailingConfinement>();
}

} // namespace zov

// Creation belongs to the class: a class that declares makeForApi is made by it through its
// create export; every other class lands on the global executor.
#include <gtest/gtest.h>

#include "api/table.h"
#include "files.h"
#include "runtime/vothreadPool.h"

namespace vc {

class plainGadget : public asyncObject {
 public:
  explicit plainGadget(std::shared_ptr<syncTask> e) : asyncObject(std::move(e)) {}
};

// Its factory takes the global executor only to reach the pool, then builds the object on a new
// executor over that same pool.
class ownStrandGadget : public asyncObject {
 public:
  explicit ownStrandGadget(std::shared_ptr<syncTask> e) : asyncObject(std::move(e)) {}
  static std::shared_ptr<ownStrandGadget> makeForApi(std::shared_ptr<syncTask> global) {
    auto g = std::make_shared<ownStrandGadget>(makeSyncTask(global->pool()));
    // Set nowhere else, so a true flag proves that the create export went through makeForApi and
    // not straight to the constructor.
    g->madeByItsFactory = true;
    return g;
  }
  bool madeByItsFactory = false;
};

}  // namespace vc

// Each row names one export to generate. Applying VC_GEN_EXPORT to the table defines the create
// and release functions that the test calls directly, without loading a built library.
#define VC_TABLE_plainGadget(X) X(CREATE, plainGadget, plainGadget) X(RELEASE, plainGadget)
#define VC_TABLE_ownStrandGadget(X) X(CREATE, ownStrandGadget, ownStrandGadget) X(RELEASE, ownStrandGadget)
VC_TABLE_plainGadget(VC_GEN_EXPORT)
VC_TABLE_ownStrandGadget(VC_GEN_EXPORT)

TEST(classFactory, aDeclaredFactoryMakesTheObjectAndOthersShareTheGlobalExecutor) {
  vc::initLibrary(vc::test::tempLogPathForUnit("classFactory").c_str(), 1);
  void* p1 = plainGadget_create();
  void* p2 = plainGadget_create();
  void* o = ownStrandGadget_create();
  auto plain1 = vc::handleAs<vc::plainGadget>(p1), plain2 = vc::handleAs<vc::plainGadget>(p2);
  auto own = vc::handleAs<vc::ownStrandGadget>(o);
  ASSERT_TRUE(plain1 && plain2 && own);
  EXPECT_EQ(plain1->executor(), vc::globalSyncTask());
  EXPECT_EQ(plain2->executor(), vc::globalSyncTask());
  EXPECT_TRUE(own->madeByItsFactory);
  EXPECT_NE(own->executor(), vc::globalSyncTask());
  // A different executor on the same pool: the object gets its own ordering of tasks but no
  // threads of its own.
  EXPECT_EQ(own->executor()->pool(), vc::globalSyncTask()->pool());
  plainGadget_release(p1);
  plainGadget_release(p2);
  ownStrandGadget_release(o);
}

// The shared library as an extension sees it: loaded by name, used through
// its exported C functions only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace {

// Loads the library afresh for each test and looks its functions up by name, so a missing export
// fails at run time and not at link time.
struct Library : ::testing::Test {
    void* lib = nullptr;
    void SetUp() override {
        // RTLD_NOW resolves functions while loading, so an unresolved one fails here, and
        // RTLD_LOCAL keeps the library's symbols out of later global lookups.
        lib = dlopen(VEXIL_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
    }
    void TearDown() override {
        if (lib) dlclose(lib);
    }
    template <typename F>
    F* fn(const char* name) {
        void* p = dlsym(lib, name);
        EXPECT_NE(p, nullptr) << name;
        // The type given as F is not checked against the export, so it must match the real
        // signature.
        return reinterpret_cast<F*>(p);
    }
};

TEST_F(Library, StoreAndDirectivesThroughTheExports) {
    auto create = fn<void*()>("block_create");
    auto add = fn<int(void*, const char*, const char*)>("block_add");
    auto find = fn<char*(void*, const char*)>("block_find");
    auto revise = fn<int(void*, const char*, const char*)>("block_revise");
    auto remove = fn<int(void*, const char*)>("block_delete");
    auto isBlock = fn<int(void*, const char*)>("IsBlock");
    auto freeStore = fn<int(void*)>("block_free");
    auto setError = fn<int(void*, int)>("SetError");
    auto directive = fn<int(const char*, void*, const char*, char**, const char*)>("GetDirectiveE");
    auto makeRoom = fn<int(void*, char**, unsigned)>("MakeRoomE");
    auto empty = fn<int(char**)>("EmptyE");
    // A failed lookup in fn does not stop the test by itself, so it ends here before a null
    // function pointer is called.
    ASSERT_FALSE(HasFailure());

    void* store = create();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(add(store, "a", "1"), 1);
    // Names ignore case, so "A" is a duplicate; add refuses it with 0, while revise replaces the
    // value.
    EXPECT_EQ(add(store, "A", "1"), 0);
    EXPECT_EQ(revise(store, "A", "2"), 1);
    EXPECT_STREQ(find(store, "a"), "2");
    EXPECT_EQ(setError(store, 1911), 1);
    EXPECT_STREQ(find(store, "i_error"), "1911");
    char* out = nullptr;
    EXPECT_EQ(directive("T NAME=abc", store, "NAME", &out, ""), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(makeRoom(store, &out, 500), 1);
    // Releases the buffer and sets the pointer back to null.
    EXPECT_EQ(empty(&out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(remove(store, "a"), 1);
    EXPECT_EQ(isBlock(store, "a"), 0);
    EXPECT_EQ(freeStore(store), 1);
}

}  // namespace

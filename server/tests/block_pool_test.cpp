// The pool of connection blocks keeps what recent connections needed, not
// the most they ever needed at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/core/tcb_clear.h"
#include "server/net/connections.h"

using namespace connections;

namespace {

// Takes `n` blocks at once and gives them back, all to the shared pool.
void take_and_give_back(int n) {
    std::vector<Slot*> taken;
    for (int i = 0; i < n; ++i) {
        Slot* s = new_slot();
        ASSERT_NE(s, nullptr);
        taken.push_back(s);
    }
    for (Slot* s : taken) discard_slot(s);
    return_stash();
}

TEST(BlockPool, KeptBlocksFollowTheLoadNotItsPeak) {
    trim_free_blocks();
    trim_free_blocks();
    ASSERT_EQ(free_block_count(), 0);

    // A burst of connections on a thread that then ends: its period needed
    // them all.
    std::thread([] { take_and_give_back(50); }).join();
    EXPECT_EQ(free_block_count(), 50);
    trim_free_blocks();
    EXPECT_EQ(free_block_count(), 50);

    // The load of the next period needs five at a time.
    for (int round = 0; round < 3; ++round) take_and_give_back(5);
    EXPECT_EQ(free_block_count(), 50);
    trim_free_blocks();
    EXPECT_EQ(free_block_count(), 5);

    // A period with no connection leaves none kept.
    trim_free_blocks();
    EXPECT_EQ(free_block_count(), 0);
    take_and_give_back(3);
    EXPECT_EQ(free_block_count(), 3);
}

}  // namespace

namespace {

// A connection parked between requests comes back with what it carries
// whichever block it is given, and with the bytes of a head not all in.
TEST(BlockPool, AParkedConnectionGetsBackWhatItCarries) {
    Slot* s = new_slot();
    ASSERT_NE(s, nullptr);
    TCB* t = tcb_of(s);
    t->socket = 41;
    t->is_ssl = 0;
    t->client_addr_text = const_cast<char*>("127.0.0.9");
    t->remote_host = t->client_addr_text;
    t->server_name = "www.example.test";
    std::strcpy(t->auth_user, "alice");
    std::strcpy(t->checked_user, "alice");
    t->file_handle = -1;
    t->access_log = 7;
    t->user_token = -1;
    t->ntlm_state = 1;
    std::strcpy(t->local_ip_text, "127.0.0.1");
    std::strcpy(t->cgi_temp_base, "");
    // As every request starts.
    t->content_length = -1;
    t->ims_length = -1;
    t->out_ptr = t->out_buffer;
    t->out_left = TCB_OUT_BUFFER_USED;
    // Part of the next head, not at the buffer's start.
    const char head[] = "GET /next.ht";
    std::memcpy(t->in_buffer + 100, head, sizeof head - 1);
    t->in_ptr = t->in_buffer + 100;
    t->in_end = t->in_ptr + (sizeof head - 1);
    t->in_left = TCB_IN_BUFFER_USED - 100 - static_cast<int>(sizeof head - 1);
    std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(t),
                                      reinterpret_cast<unsigned char*>(t) + sizeof(TCB));

    Parked* p = stow(t);
    ASSERT_NE(p, nullptr);
    park_block(s, p);
    EXPECT_EQ(s->block, nullptr);
    // Its block serves another connection meanwhile, which writes all over
    // it and ends; the parked one then gets that block back.
    Slot* other = new_slot();
    ASSERT_NE(other, nullptr);
    const TCB* reused = tcb_of(other);
    std::memset(static_cast<void*>(tcb_of(other)), 0x5a, sizeof(TCB));
    discard_slot(other);

    ASSERT_TRUE(unstow(s));
    EXPECT_EQ(tcb_of(s), reused);
    ASSERT_NE(s->block, nullptr);
    TCB* back = tcb_of(s);
    EXPECT_EQ(slot_of(back), s);
    // Byte for byte what it was but for the scratch buffers, the emptied
    // texts (the carried ones and the request's own), and the input's pointers and room, the new block's own
    // (its unread bytes at the start, below).
    auto within = [](size_t k, size_t at, size_t size) { return k >= at && k < at + size; };
    const auto* now = reinterpret_cast<const unsigned char*>(back);
    for (size_t k = 0; k < sizeof(TCB); ++k) {
        bool skip = within(k, offsetof(TCB, out_ptr), sizeof(void*)) ||
                    within(k, offsetof(TCB, in_end), offsetof(TCB, head_only) - offsetof(TCB, in_end));
        for (const TcbKept& x : kScratch) skip = skip || within(k, x.at, x.size);
        for (const TcbKept& x : kCarried) skip = skip || (x.text && within(k, x.at, x.size));
        for (const TcbKept& x : kRequestTexts) skip = skip || (x.text && within(k, x.at, x.size));
        if (!skip) {
            ASSERT_EQ(now[k], before[k]) << "offset " << k;
        }
    }
    EXPECT_EQ(back->out_ptr, back->out_buffer);
    EXPECT_EQ(back->out_left, TCB_OUT_BUFFER_USED);
    EXPECT_EQ(back->in_ptr, back->in_buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back->in_ptr), reinterpret_cast<char*>(back->in_end)),
              head);
    EXPECT_EQ(*back->in_end, 0);
    EXPECT_EQ(back->in_left, TCB_IN_BUFFER_USED - static_cast<int>(sizeof head - 1));
    EXPECT_STREQ(back->url, "");
    EXPECT_EQ(back->request_header_count, 0);

    // Nothing it points at was released along the way.
    back->client_addr_text = back->remote_host = nullptr;
    back->socket = -1;
    discard_slot(s);
    return_stash();
}

// A reply still in the output buffer is not carried: the connection keeps
// its block.
TEST(BlockPool, AConnectionWithOutputLeftIsNotStowed) {
    Slot* s = new_slot();
    ASSERT_NE(s, nullptr);
    TCB* t = tcb_of(s);
    t->in_ptr = t->in_end = t->in_buffer;
    t->out_ptr = t->out_buffer + 10;
    EXPECT_EQ(stow(t), nullptr);
    t->socket = -1;
    discard_slot(s);
    return_stash();
}

}  // namespace

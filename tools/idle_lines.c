/* Distinct cache lines and pages an idle frame touches, per thread, as a valgrind tool.

   Counts between the first and the second write of "idle: mark" (the idle bundle of
   tools/idle_cpu.py writes them, and so does bench/idle/idle_v8_floor): every 64-byte line and
   4 KiB page read, written or run from in a frame counts once in that frame, and a frame ends
   when the main thread comes back from a system call that took 4 ms or more (its sleep). At the
   second mark it prints the averages a frame (all threads, then each), then which functions
   touched each line first in its frame, and with --dump-frame=N (default 100) every line of
   the window's N-th frame with its region (stack, heap, or the file it was mapped from).
   After a sleep the cache is cold, so what this counts is what an idle frame pays for.

   Build (valgrind's tool libraries and headers, Debian's valgrind package):
     V=/usr/lib/x86_64-linux-gnu/valgrind
     gcc -c -O2 -m64 -fno-stack-protector -fno-builtin -fno-strict-aliasing -fpic \
         -DVGA_amd64=1 -DVGO_linux=1 -DVGP_amd64_linux=1 -DVGPV_amd64_linux_vanilla=1 \
         -I/usr/include/valgrind tools/idle_lines.c -o idle_lines.o
     gcc -o DIR/linetouch-amd64-linux -m64 -static -nodefaultlibs -nostartfiles -u _start \
         -Wl,--build-id=none -Wl,-Ttext-segment=0x58000000 idle_lines.o \
         $V/libcoregrind-amd64-linux.a $V/libvex-amd64-linux.a -lgcc $V/libgcc-sup-amd64-linux.a
     for f in /usr/libexec/valgrind/*; do ln -sf "$f" DIR/; done
   Run (BUNDLE made as tools/idle_cpu.py makes it, main.js marking frames 60 and 300):
     VALGRIND_LIB=DIR valgrind --tool=linetouch --log-file=out.txt \
         build-bench/app-shell/kestrel-game BUNDLE --seconds 40
     VALGRIND_LIB=DIR valgrind --tool=linetouch --log-file=floor.txt \
         build-bench/bench/idle_v8_floor 300 tick BUNDLE/jsb-adapter/web-adapter.js BUNDLE/main.js
*/
#include "pub_tool_aspacemgr.h"
#include "pub_tool_basics.h"
#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_libcproc.h"
#include "pub_tool_machine.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_options.h"
#include "pub_tool_threadstate.h"
#include "pub_tool_tooliface.h"

#define TBITS 22
#define TSIZE (1u << TBITS)
#define MAXT 64

static Bool active = False;
static Bool done = False;
static ULong epoch = 1; /* frame number */
static ULong frames = 0;
static UInt lastEnd = 0;
static Int dumpFrame = 100; /* frame of the window whose lines are listed */
static Int framesInWindow = 0;

typedef struct {
    UWord key;
    ULong ep;
} Slot;
static Slot* dline;
static Slot* iline;
static Slot* dpage;
static Slot* ipage;

static ULong cnt_d[MAXT], cnt_i[MAXT], cnt_dp[MAXT], cnt_ip[MAXT], cnt_ins[MAXT];
static ULong tot_d, tot_i, tot_dp, tot_ip;

typedef struct {
    UWord ip;
    ULong d, i, dp, ip_;
} IpSlot;
#define IPBITS 18
static IpSlot* ips;

static Bool dumping = False;

static inline UWord hsh(UWord k) { return (k * 0x9E3779B97F4A7C15ULL) >> (64 - TBITS); }

/* True when key is new in this frame. */
static inline Bool touch(Slot* t, UWord key) {
    UWord h = hsh(key);
    while (1) {
        Slot* s = &t[h];
        if (s->ep == 0) {
            s->key = key;
            s->ep = epoch;
            return True;
        }
        if (s->key == key) {
            if (s->ep == epoch) return False;
            s->ep = epoch;
            return True;
        }
        h = (h + 1) & (TSIZE - 1);
    }
}

static IpSlot* ipslot(UWord ip) {
    UWord h = (ip * 0x9E3779B97F4A7C15ULL) >> (64 - IPBITS);
    while (1) {
        IpSlot* s = &ips[h];
        if (s->ip == ip) return s;
        if (s->ip == 0) {
            s->ip = ip;
            return s;
        }
        h = (h + 1) & ((1u << IPBITS) - 1);
    }
}

static const HChar* region(Addr a, ThreadId* stackOf) {
    *stackOf = 0;
    ThreadId t;
    Addr lo, hi;
    VG_(thread_stack_reset_iter)(&t);
    while (VG_(thread_stack_next)(&t, &lo, &hi)) {
        if (a >= lo && a <= hi) {
            *stackOf = t;
            return "stack";
        }
    }
    const NSegment* seg = VG_(am_find_nsegment)(a);
    if (!seg) return "?";
    if (seg->kind == SkFileC) {
        const HChar* n = VG_(am_get_filename)(seg);
        if (n) {
            const HChar* b = VG_(strrchr)(n, '/');
            return b ? b + 1 : n;
        }
        return "file";
    }
    if (seg->kind == SkAnonC) return "anon";
    return "other";
}

static void dumpLine(const HChar* what, Addr a, Addr ip) {
    const HChar* fn = "?";
    VG_(get_fnname)(VG_(current_DiEpoch)(), ip, &fn);
    ThreadId st;
    const HChar* r = region(a, &st);
    HChar where[64];
    if (st)
        VG_(snprintf)(where, sizeof where, "%s of t%u", r, st);
    else
        VG_(snprintf)(where, sizeof where, "%s", r);
    VG_(umsg)
    ("LINE %s t%u %#lx %s %s @%#lx\n", what, VG_(get_running_tid)(), a & ~63UL, where, fn, a);
}

static VG_REGPARM(2) void trace_mem(Addr a, Addr ip) {
    if (!active) return;
    ThreadId tid = VG_(get_running_tid)();
    if (tid >= MAXT) tid = MAXT - 1;
    if (touch(dline, a >> 6)) {
        cnt_d[tid]++;
        tot_d++;
        ipslot(ip)->d++;
        if (dumping) dumpLine("D", a, ip);
    }
    if (touch(dpage, a >> 12)) {
        cnt_dp[tid]++;
        tot_dp++;
        ipslot(ip)->dp++;
    }
}

static VG_REGPARM(2) void trace_instr(Addr a, UWord n) {
    if (!active) return;
    ThreadId tid = VG_(get_running_tid)();
    if (tid >= MAXT) tid = MAXT - 1;
    cnt_ins[tid] += n;
    if (touch(iline, a >> 6)) {
        cnt_i[tid]++;
        tot_i++;
        ipslot(a)->i++;
        if (dumping) dumpLine("I", a, a);
    }
    if (touch(ipage, a >> 12)) {
        cnt_ip[tid]++;
        tot_ip++;
        ipslot(a)->ip_++;
    }
}

static void addCall(IRSB* sb, const HChar* name, void* fn, IRExpr* a, IRExpr* b, IRExpr* guard) {
    IRExpr** argv = mkIRExprVec_2(a, b);
    IRDirty* di = unsafeIRDirty_0_N(2, name, VG_(fnptr_to_fnentry)(fn), argv);
    if (guard) di->guard = guard;
    addStmtToIRSB(sb, IRStmt_Dirty(di));
}

static IRSB* lt_instrument(VgCallbackClosure* closure, IRSB* sbIn, const VexGuestLayout* layout,
                           const VexGuestExtents* vge, const VexArchInfo* archinfo_host,
                           IRType gWordTy, IRType hWordTy) {
    IRSB* sbOut = deepCopyIRSBExceptStmts(sbIn);
    Int i = 0;
    while (i < sbIn->stmts_used && sbIn->stmts[i]->tag != Ist_IMark) {
        addStmtToIRSB(sbOut, sbIn->stmts[i]);
        i++;
    }
    Addr curIP = 0;
    for (; i < sbIn->stmts_used; i++) {
        IRStmt* st = sbIn->stmts[i];
        if (!st || st->tag == Ist_NoOp) continue;
        switch (st->tag) {
        case Ist_IMark: {
            Addr a = st->Ist.IMark.addr;
            UInt len = st->Ist.IMark.len;
            curIP = a;
            /* one call per instruction: its count and its line (and the next, when it crosses) */
            addCall(sbOut, "trace_instr", trace_instr, mkIRExpr_HWord(a), mkIRExpr_HWord(1), NULL);
            if (((a + len - 1) >> 6) != (a >> 6))
                addCall(sbOut, "trace_instr", trace_instr, mkIRExpr_HWord(a + len - 1),
                        mkIRExpr_HWord(0), NULL);
            addStmtToIRSB(sbOut, st);
            break;
        }
        case Ist_WrTmp: {
            IRExpr* data = st->Ist.WrTmp.data;
            if (data->tag == Iex_Load)
                addCall(sbOut, "trace_mem", trace_mem, data->Iex.Load.addr, mkIRExpr_HWord(curIP),
                        NULL);
            addStmtToIRSB(sbOut, st);
            break;
        }
        case Ist_Store:
            addCall(sbOut, "trace_mem", trace_mem, st->Ist.Store.addr, mkIRExpr_HWord(curIP), NULL);
            addStmtToIRSB(sbOut, st);
            break;
        case Ist_StoreG: {
            IRStoreG* sg = st->Ist.StoreG.details;
            addCall(sbOut, "trace_mem", trace_mem, sg->addr, mkIRExpr_HWord(curIP), sg->guard);
            addStmtToIRSB(sbOut, st);
            break;
        }
        case Ist_LoadG: {
            IRLoadG* lg = st->Ist.LoadG.details;
            addCall(sbOut, "trace_mem", trace_mem, lg->addr, mkIRExpr_HWord(curIP), lg->guard);
            addStmtToIRSB(sbOut, st);
            break;
        }
        case Ist_Dirty: {
            IRDirty* d = st->Ist.Dirty.details;
            if (d->mFx != Ifx_None && d->mAddr)
                addCall(sbOut, "trace_mem", trace_mem, d->mAddr, mkIRExpr_HWord(curIP), NULL);
            addStmtToIRSB(sbOut, st);
            break;
        }
        case Ist_CAS:
            addCall(sbOut, "trace_mem", trace_mem, st->Ist.CAS.details->addr, mkIRExpr_HWord(curIP),
                    NULL);
            addStmtToIRSB(sbOut, st);
            break;
        case Ist_LLSC:
            addCall(sbOut, "trace_mem", trace_mem, st->Ist.LLSC.addr, mkIRExpr_HWord(curIP), NULL);
            addStmtToIRSB(sbOut, st);
            break;
        default: addStmtToIRSB(sbOut, st); break;
        }
    }
    return sbOut;
}

typedef struct {
    const HChar* name;
    ULong d, i, dp, ip;
} Agg;

static int cmpAggD(const void* x, const void* y) {
    const Agg* a = x;
    const Agg* b = y;
    ULong ka = a->d + a->i, kb = b->d + b->i;
    return ka < kb ? 1 : ka > kb ? -1 : 0;
}

static void report(void) {
    UInt f = framesInWindow > 0 ? framesInWindow : 1;
    VG_(umsg)("linetouch: %u frames in the window\n", f);
    VG_(umsg)
    ("linetouch: per frame, all threads: data lines %.1f, code lines %.1f, data pages %.1f, code "
     "pages %.1f\n",
     (double)tot_d / f, (double)tot_i / f, (double)tot_dp / f, (double)tot_ip / f);
    ThreadId t;
    for (t = 1; t < MAXT; t++) {
        if (!cnt_ins[t] && !cnt_d[t]) continue;
        VG_(umsg)
        ("linetouch: thread %u: instr %.1f data lines %.1f code lines %.1f data pages %.1f code "
         "pages %.1f\n",
         t, (double)cnt_ins[t] / f, (double)cnt_d[t] / f, (double)cnt_i[t] / f,
         (double)cnt_dp[t] / f, (double)cnt_ip[t] / f);
    }
    /* aggregate by function */
    UInt cap = 1 << 16, n = 0;
    Agg* aggs = VG_(malloc)("lt.agg", cap * sizeof(Agg));
    UInt k;
    for (k = 0; k < (1u << IPBITS); k++) {
        IpSlot* s = &ips[k];
        if (!s->ip) continue;
        const HChar* fn = "???";
        const HChar* obj = "";
        VG_(get_fnname)(VG_(current_DiEpoch)(), s->ip, &fn);
        VG_(get_objname)(VG_(current_DiEpoch)(), s->ip, &obj);
        HChar buf[600];
        const HChar* b = VG_(strrchr)(obj, '/');
        VG_(snprintf)(buf, sizeof buf, "%s [%s]", fn, b ? b + 1 : obj);
        UInt j;
        for (j = 0; j < n; j++)
            if (VG_(strcmp)(aggs[j].name, buf) == 0) break;
        if (j == n) {
            if (n == cap) continue;
            aggs[n].name = VG_(strdup)("lt.n", buf);
            aggs[n].d = aggs[n].i = aggs[n].dp = aggs[n].ip = 0;
            n++;
        }
        aggs[j].d += s->d;
        aggs[j].i += s->i;
        aggs[j].dp += s->dp;
        aggs[j].ip += s->ip_;
    }
    VG_(ssort)(aggs, n, sizeof(Agg), cmpAggD);
    VG_(umsg)
    ("linetouch: first touches a frame by function: data lines, code lines, data pages, code "
     "pages\n");
    for (k = 0; k < n && k < 120; k++) {
        VG_(umsg)
        ("FN %7.2f %7.2f %6.2f %6.2f  %s\n", (double)aggs[k].d / f, (double)aggs[k].i / f,
         (double)aggs[k].dp / f, (double)aggs[k].ip / f, aggs[k].name);
    }
}

static void newFrame(void) {
    epoch++;
    if (active) {
        framesInWindow++;
        dumping = framesInWindow == dumpFrame;
        if (dumping) VG_(umsg)("linetouch: listing frame %d\n", framesInWindow);
    }
}

static void lt_pre_syscall(ThreadId tid, UInt sysno, UWord* args, UInt nArgs) {
    if (sysno == 1 /* write */ && nArgs >= 3) {
        const HChar* buf = (const HChar*)args[1];
        SizeT len = args[2];
        if (len > 10 && len < 200 && VG_(am_is_valid_for_client)((Addr)buf, len, VKI_PROT_READ)) {
            SizeT j;
            for (j = 0; j + 10 <= len; j++) {
                if (VG_(strncmp)(buf + j, "idle: mark", 10) == 0) {
                    if (!active && !done) {
                        active = True;
                        framesInWindow = 0;
                        epoch++;
                        VG_(umsg)("linetouch: window opens\n");
                    } else if (active) {
                        active = False;
                        done = True;
                        dumping = False;
                        report();
                    }
                    break;
                }
            }
        }
    }
    if (tid == 1) lastEnd = VG_(read_millisecond_timer)();
}

static void lt_post_syscall(ThreadId tid, UInt sysno, UWord* args, UInt nArgs, SysRes res) {
    if (tid != 1) return;
    UInt now = VG_(read_millisecond_timer)();
    if (now - lastEnd >= 4) newFrame();
}

static Bool lt_process_cmd_line_option(const HChar* arg) {
    if VG_INT_CLO (arg, "--dump-frame", dumpFrame) {
    } else
        return False;
    return True;
}
static void lt_print_usage(void) {
    VG_(printf)("    --dump-frame=N   list the lines of frame N [100]\n");
}
static void lt_print_debug_usage(void) {}

static void lt_post_clo_init(void) {
    dline = VG_(calloc)("lt.t", TSIZE, sizeof(Slot));
    iline = VG_(calloc)("lt.t", TSIZE, sizeof(Slot));
    dpage = VG_(calloc)("lt.t", TSIZE, sizeof(Slot));
    ipage = VG_(calloc)("lt.t", TSIZE, sizeof(Slot));
    ips = VG_(calloc)("lt.ip", 1u << IPBITS, sizeof(IpSlot));
}

static void lt_fini(Int exitcode) {
    if (active) report();
}

static void lt_pre_clo_init(void) {
    VG_(details_name)("linetouch");
    VG_(details_version)(NULL);
    VG_(details_description)("distinct lines touched per frame");
    VG_(details_copyright_author)("");
    VG_(details_bug_reports_to)("");
    VG_(details_avg_translation_sizeB)(200);
    VG_(basic_tool_funcs)(lt_post_clo_init, lt_instrument, lt_fini);
    VG_(needs_command_line_options)
    (lt_process_cmd_line_option, lt_print_usage, lt_print_debug_usage);
    VG_(needs_syscall_wrapper)(lt_pre_syscall, lt_post_syscall);
}

VG_DETERMINE_INTERFACE_VERSION(lt_pre_clo_init)

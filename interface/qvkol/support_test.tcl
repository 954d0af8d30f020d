# The support groups: string-keyed trees, integer heaps, platform services
# (mutexes, the signal cell, memory figures) and base-library facilities
# (tries, RSA keys, id maps, managed files, thread counts).
source [file join [file dirname [info script]] test_support.tcl]

# The code and the first line of the error information (the result, then
# the frame's message).
proc fails {args} {
    set rc [catch {uplevel 1 $args} r]
    list $rc [lindex [split $::errorInfo \n] 0]
}
set T [makeDirectory support_work]

# ---------------------------------------------------------------- BigTree

test tree-1 "sizes count the empty key; remove clears all and counts it" -body {
    set t [BigTree]
    set r [BigTree::size $t]
    BigTree::insert $t a 1
    BigTree::insert $t b 2
    lappend r [BigTree::size $t] [BigTree::remove $t] [BigTree::size $t] [fails BigTree::search $t a]
    # The empty key: no value until one is stored; stored, it is found and
    # still not visited nor counted twice.
    lappend r [lindex [run BigTree::search $t ""] 0]
    BigTree::insert $t "" e
    lappend r [BigTree::search $t ""] [BigTree::size $t] [BigTree::foreach $t k v {lappend ::seen $k}]
    ~BigTree $t
    set r
} -result {1 3 3 1 {1 {: Error in kolled function 'BigTree::search', no object returned}} 1 e 1 0}

test tree-2 "foreach walks in byte order, -back in reverse; the order matches LC_ALL=C sort" -body {
    set t [BigTree]
    foreach k {b a c} {BigTree::insert $t $k v$k}
    set fwd {}
    set n [BigTree::foreach $t k v {lappend fwd $k=$v}]
    set back {}
    BigTree::foreach -back $t k v {lappend back $k}
    BigTree::remove $t
    set keys [list é a B]
    foreach k $keys {BigTree::insert $t $k 1}
    set walked {}
    BigTree::foreach $t k v {lappend walked $k}
    set f [open $::T/keys w]
    fconfigure $f -encoding utf-8
    puts $f [join $keys \n]
    close $f
    set sorted [split [tool sh -c "LC_ALL=C sort '$::T/keys'"] \n]
    ~BigTree $t
    list $n $fwd $back $walked [expr {$walked eq $sorted}]
} -result [list 3 {a=va b=vb c=vc} {c b a} [list B a é] 1]

test tree-3 "failing steps count -1: one of three gives 1, two of three the error -1" -body {
    set t [BigTree]
    foreach k {a b c} {BigTree::insert $t $k 1}
    set visits 0
    set one [BigTree::foreach $t k v {incr visits; if {$k eq "b"} {error boom}}]
    set two [fails BigTree::foreach $t k v {incr visits; if {$k ne "b"} {error boom}}]
    list $one $two $::errorCode $visits [BigTree::foreach [set e [BigTree]] k v {error never}] \
        [~BigTree $e] [~BigTree $t]
} -result {1 {1 {-1: Error in kolled function 'BigTree::foreach', code -1 returned}} {KOL BigTree::foreach -1} 6 0 {} {}}

test tree-4 "storing the held object keeps its count; replacing gives the old reference back" -body {
    set t [BigTree]
    set v [string repeat x 3]
    set first [BigTree::insert $t k $v]
    set again [BigTree::insert $t k $v]
    set r [list [expr {$again - $first}]]
    # Replaced, v loses the tree's reference: stored under another key it
    # counts as the first time.
    BigTree::insert $t k [string repeat y 2]
    lappend r [expr {[BigTree::insert $t k2 $v] - $first}] [BigTree::search $t k]
    lappend r [run BigTree::insert $t k3] [BigTree::size $t]
    ~BigTree $t
    set r
} -result {0 0 yy {1 {BigTree::insert needs a value to store}} 3}

test tree-5 "inside its own foreach a tree refuses new keys, remove and destruction" -body {
    set t [BigTree]
    foreach k {a b} {BigTree::insert $t $k 1}
    set codes {}
    BigTree::foreach $t k v {
        lappend ::codes [lindex [run BigTree::insert $t new 1] 0] [lindex [run BigTree::remove $t] 0] \
            [lindex [run ~BigTree $t] 0] [lindex $::errorCode 2]
        # Replacing a value stays allowed.
        BigTree::insert $t $k changed
    }
    set r [list $codes [BigTree::size $t] [BigTree::search $t b]]
    # After the walk the same calls work.
    lappend r [expr {[BigTree::insert $t new 1] > 0}] [BigTree::remove $t] [~BigTree $t]
} -result {{1 1 1 BUSY 1 1 1 BUSY} 3 changed 1 4 {}}

# ---------------------------------------------------------------- HandleHeap

test heap-1 "push answers whether the item moved up; fetch serves the smallest priority" -body {
    set h [HandleHeap]
    set r [list [HandleHeap::push $h 5 3] [HandleHeap::push $h 7 1] [HandleHeap::push $h 9 2]]
    lappend r [HandleHeap::minimum $h] [HandleHeap::fetch $h] [HandleHeap::fetch $h] [HandleHeap::fetch $h]
    lappend r [fails HandleHeap::fetch $h] $::errorCode [fails HandleHeap::minimum $h] [HandleHeap::empty $h]
    ~HandleHeap $h
    set r
} -result {0 1 0 7 7 9 5 {1 {-1: Error in kolled function 'HandleHeap::fetch', code -1 returned}} {KOL HandleHeap::fetch -1} {1 {-1: Error in kolled function 'HandleHeap::minimum', code -1 returned}} 1}

test heap-2 "equal priorities come as A, C, B; demote and substitute" -body {
    set h [HandleHeap]
    foreach e {1 2 3} {HandleHeap::push $h $e 4}
    set r [list [HandleHeap::fetch $h] [HandleHeap::fetch $h] [HandleHeap::fetch $h]]
    HandleHeap::push $h 10 1
    HandleHeap::push $h 20 5
    lappend r [HandleHeap::demote $h 10] [HandleHeap::minimum $h] [HandleHeap::demote $h 0] \
        [HandleHeap::minimum $h]
    # The demoted top keeps its place when its priority falls; substitute
    # replaces it (and it is gone).
    lappend r [HandleHeap::substitute $h 30 4] [HandleHeap::fetch $h] [HandleHeap::fetch $h]
    # On an empty heap substitute stores the pair and still fails.
    lappend r [lindex [run HandleHeap::substitute $h 40 1] 0] [HandleHeap::fetch $h]
    # empty of a filled heap: the missing-object error naming bool, and no
    # address left in the registry.
    HandleHeap::push $h 1 1
    lappend r [fails HandleHeap::empty $h] [string match "*Unknown parameter '1'*" [lindex [run HandleHeap::ident 1] 1]]
    ~HandleHeap $h
    set r
} -result {1 3 2 10 20 20 20 20 30 10 1 40 {1 {Error in kolled function 'HandleHeap::empty', no object of type bool returned}} 1}

test heap-3 "extreme priorities among 10,000 seeded operations follow a sorted-list model" -body {
    set h [HandleHeap]
    expr {srand(91)}
    # The model: the pushed priorities in ascending order; a fetch takes the
    # first, so it answers what a binary min-heap must.
    set model {}
    set want {}
    set got {}
    for {set i 0} {$i < 10000} {incr i} {
        if {$i % 3 == 2} {
            if {[catch {HandleHeap::fetch $h} e]} continue
            lappend got $e
            lappend want [lindex $model 0]
            set model [lrange $model 1 end]
        } else {
            set p [expr {$i == 7 ? -2147483648 : $i == 9 ? 2147483647 : int(rand() * 4294967296.0) - 2147483648}]
            # The element is the priority's rank of arrival, so ties are not compared.
            HandleHeap::push $h $i $p
            set model [linsert $model [expr {[lsearch -bisect -integer $model $p] + 1}] $p]
            set prio($i) $p
        }
    }
    while {![catch {HandleHeap::fetch $h} e]} {lappend got $e}
    lappend want {*}$model
    set fetched {}
    foreach e $got {lappend fetched $prio($e)}
    ~HandleHeap $h
    list [llength $fetched] [expr {$fetched eq $want}] [expr {-2147483648 in $fetched}] \
        [expr {2147483647 in $fetched}]
} -result {6667 1 1 1}

test heap-4 "the 101st push grows the slots and keeps the order" -body {
    set h [HandleHeap]
    for {set i 101} {$i > 0} {incr i -1} {HandleHeap::push $h $i $i}
    set r {}
    while {![catch {HandleHeap::fetch $h} e]} {lappend r $e}
    ~HandleHeap $h
    list [llength $r] [expr {$r eq [lsort -integer $r]}] [lindex $r 0] [lindex $r end]
} -result {101 1 1 101}

# ---------------------------------------------------------------- platform

set cell qvtest_[pid]
proc cell_file {} {return /dev/shm/$::cell}

test vesk-1 "the signal cell: unset value, a new cell, a value from another process, kept on reopen" -body {
    file delete [cell_file]
    set r [list [signal_get] [signal_init $cell] [signal_get] [file attributes [cell_file] -permissions]]
    # Another process writes 7 in native byte order into the cell's file.
    tool tclsh8.6 << [list apply {{path} {
        set f [open $path r+]
        fconfigure $f -translation binary
        puts -nonewline $f [binary format n 7]
        close $f
    }} [cell_file]]
    lappend r [signal_get] [signal_init $cell] [signal_get]
} -result {-858993460 0 0 00600 7 0 7} -cleanup {file delete [cell_file]}

test vesk-2 "a cell others may write is refused; so is a name with a slash" -body {
    set f [open [cell_file] w]
    puts -nonewline $f "\0\0\0\0"
    close $f
    file attributes [cell_file] -permissions 0666
    list [fails signal_init $cell] [lindex [run signal_init a/b] 0]
} -result {{1 {-1: Error in kolled function 'signal_init', code -1 returned}} 1} -cleanup {file delete [cell_file]}

test vesk-3 "mutex locks twice; unlock by a thread that holds nothing fails; held, it is not destroyed" -body {
    set m [VeskMutex]
    set r [list [VeskMutex::lock $m] [VeskMutex::lock $m] [VeskMutex::unlock $m]]
    lappend r [lindex [run ~VeskMutex $m] 0] [VeskMutex::unlock $m] [fails VeskMutex::unlock $m] [~VeskMutex $m]
} -result {0 0 0 1 0 {1 {-1: Error in kolled function 'VeskMutex::unlock', code -1 returned}} {}}

# The kernel library this process has mapped.
proc library_file {} {
    set f [open /proc/self/maps]
    regexp {(/\S*/libqvcpp\.so\S*)} [read $f] -> path
    close $f
    return $path
}

test vesk-4 "memory figures, the no-restart code and the signal handler" -body {
    set info [kol_process_memory_info]
    set f [open /proc/self/status]
    regexp {VmRSS:\s+([0-9]+) kB} [read $f] -> rss
    close $f
    set rss [expr {$rss * 1024}]
    list [llength $info] [expr {abs([lindex $info 1] - $rss) <= $rss / 10}] [expr {[lindex $info 0] > 0}] \
        [kol_process_memory_diff] [get_vesk_no_restart_rc] [vesk_signal_handler] \
        [lindex [run VeskFile::get_version /bin/sh] 0] [VeskFile::get_version [library_file]]
} -result {3 1 1 0 112 0 1 90.0.0.0}

# ---------------------------------------------------------------- tries

test trie-1 "insert twice keeps the first value; search, size, sort" -body {
    set t [AceStringTrie]
    set r [list [AceStringTrie::sort $t] [AceStringTrie::insert $t abc 1] [AceStringTrie::insert $t abc 2] \
        [AceStringTrie::search $t abc] [AceStringTrie::insert $t abcd] [AceStringTrie::search $t abcd]]
    lappend r [fails AceStringTrie::search $t ab] [AceStringTrie::get_size $t] [AceStringTrie::sort $t] \
        [AceStringTrie::sort $t]
    ~AceStringTrie $t
    set r
} -result {0 0 -1 1 0 {} {1 {: Error in kolled function 'AceStringTrie::search', no string returned}} 2 1 1}

test trie-2 "sequence: gaps with -seq 0, a fixed start with -seq 2, short keys, the lengths" -body {
    set t [AceStringTrie]
    foreach {k v} {ace 1 bd 2 ab 3 a 4} {AceStringTrie::insert $t $k $v}
    set r [list [AceStringTrie::sequence $t ""] [AceStringTrie::sequence $t xyz]]
    # "ace" in "abcde": a, c, e with gaps; "ab" as one run.
    foreach m [AceStringTrie::sequence $t abcde] {dict set found [lindex $m 0] [lrange $m 1 end]}
    lappend r [dict get $found ace] [dict get $found ab] [dict get $found a]
    set s2 {}
    foreach m [AceStringTrie::sequence -seq 2 $t abcde] {lappend s2 [lindex $m 0]}
    lappend r [lsort $s2]
    ~AceStringTrie $t
    set r
} -result {{} {} {1 9 5 3} {3 9 3 3} {4 9 1 1} {a ab}}

test trie-3 "dump and load into a new trie keep size and entries; factory of another object fails" -body {
    set t [AceStringTrie]
    foreach k {alpha beta gamma} {AceStringTrie::insert $t $k v$k}
    set f $::T/t.trie
    set r [AceStringTrie::dump $t $f]
    set u [AceStringTrie]
    lappend r [AceStringTrie::load $u $f] [AceStringTrie::get_size $u] [AceStringTrie::search $u beta]
    set w [AceStringTrie::factory $f]
    lappend r [AceStringTrie::get_size $w] [AceStringTrie::search $w gamma]
    set m [AceStringTrie]
    lappend r [AceStringTrie::load -map $m $f] [AceStringTrie::search $m alpha]
    # An object file (the marker) whose object is of another kind.
    set o [open $::T/other.bin wb]
    puts -nonewline $o [binary format iA8i 0xFF08005A OTHEROBJ 3]
    close $o
    lappend r [fails AceStringTrie::factory $::T/other.bin]
    foreach x [list $t $u $w $m] {~AceStringTrie $x}
    set r
} -result {0 0 3 vbeta 3 vgamma 0 valpha {1 {Error in kolled function 'AceStringTrie::factory', no object of type class AceStringTrie * __ptr64 returned}}}

# ---------------------------------------------------------------- crypto

proc key_hex {file} {
    set f [open $file]
    set k [string trim [read $f]]
    close $f
    return $k
}

test crypto-1 "generated keys: owner-only private file, refused when present, both ways with openssl" -body {
    set priv $::T/priv.hex
    set pub $::T/pub.hex
    file delete $priv $pub
    set r [list [AceCrypto::generate_keys -length 2048 $priv $pub] [file attributes $priv -permissions]]
    lappend r [lindex [run AceCrypto::generate_keys -length 2048 $priv $::T/pub2.hex] 0] [file exists $::T/pub2.hex]
    lappend r [AceCrypto::validate_private_key $priv] [AceCrypto::validate_public_key $pub] \
        [lindex [run AceCrypto::validate_private_key $pub] 0]
    # The key files as DER for openssl.
    tool sh -c "xxd -r -p '$priv' > '$::T/priv.der' && chmod 600 '$::T/priv.der' && xxd -r -p '$pub' > '$::T/pub.der'"
    set opts {-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1}
    set c [AceCrypto::encrypt [key_hex $pub] "secret text"]
    set f [open $::T/c.bin wb]
    puts -nonewline $f [binary decode hex $c]
    close $f
    lappend r [tool openssl pkeyutl -decrypt -inkey $::T/priv.der -keyform DER {*}$opts -in $::T/c.bin]
    set f [open $::T/p.txt wb]
    puts -nonewline $f "from openssl"
    close $f
    tool openssl pkeyutl -encrypt -pubin -inkey $::T/pub.der -keyform DER {*}$opts -in $::T/p.txt -out $::T/o.bin
    set f [open $::T/o.bin rb]
    set oc [binary encode hex [read $f]]
    close $f
    lappend r [AceCrypto::decrypt -key_file $priv $oc] [AceCrypto::decrypt [key_hex $priv] $c]
    # A wrong ciphertext: the standard-exception error, and no key in it.
    set e [run AceCrypto::decrypt -key_file $priv 00FF]
    lappend r [lindex $e 0] [string match "Standard Exception in kolled function 'AceCrypto::decrypt'*" [lindex $e 1]] \
        [expr {[string first [string range [key_hex $priv] 60 90] $e$::errorInfo] < 0}]
} -result {0 00600 1 0 1 1 1 {secret text} {from openssl} {secret text} 1 1 1} \
  -cleanup {file delete $::T/priv.der $::T/pub.der}

# ---------------------------------------------------------------- the rest

test ace-1 "thread counts clamp; conf-opt limit; id maps; managed files" -body {
    set r [list [ace_set_default_num_threads 0] [ace_set_default_num_threads -3] \
        [ace_set_default_num_threads 5000] [ace_get_default_num_threads] [ace_set_default_num_threads 4]]
    set old [AceReporter::get_num_conf_opt_limit]
    lappend r [AceReporter::set_num_conf_opt_limit -1] [AceReporter::get_num_conf_opt_limit]
    AceReporter::set_num_conf_opt_limit $old
    set m [AceIdMap]
    lappend r [expr {[AceIdMap::ident $m] == $m}] [~AceIdMap $m] [lindex [run AceIdMap::ident $m] 0]
    # Before any registration a readable file names itself.
    set f [makeFile x managed.txt $::T]
    lappend r [expr {[ace_get_managed_file $f] eq $f}]
    lappend r [ace_add_managed_file $f data] [ace_get_managed_file data] [lindex [run ace_get_managed_file $f] 0] \
        [lindex [run ace_add_managed_file "" x] 0] [ace_add_managed_file $::T/other data]
    lappend r [ace_get_managed_file data]
} -result [list 1 1 2048 2048 4 -1 -1 1 {} 1 1 1 [file join $T managed.txt] 1 1 1 $T/other]

test ace-2 "each group: its version; cancel deletes its commands and twins once" -body {
    set r {}
    foreach g {kol_strings kol_heap kol_vesk kol_ace} {
        lappend r [${g}::version] [Kol::${g}::cancel] [${g}::cancel] [llength [info commands Kol::${g}::*]]
    }
    lappend r [info commands BigTree*] [info commands Kol::HandleHeap*]
} -result {90.0 {} 22 0 90.0 {} 24 0 90.0 {} 30 0 90.0 {} 56 0 {} {}}

removeDirectory support_work
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]

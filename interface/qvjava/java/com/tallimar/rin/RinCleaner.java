package com.tallimar.rin;

import java.lang.ref.Cleaner;
import java.util.function.LongConsumer;

/**
 * Gives back the native reference of a wrapped object that was never closed, once the object
 * can no longer be reached.
 *
 * <p>Every wrapped object holds one reference on its native wrapper (the value of its field
 * {@code ref}); {@code close()} gives it back. Each object also has a {@link Cell}, which the
 * natives keep equal to {@code ref} whenever they change it, and which is registered with one
 * process-wide {@link Cleaner}. When the object becomes unreachable the cell gives the reference
 * back through a stand-in object of the same class and its {@code destroy(true)}, exactly as
 * {@code close()} would have: the native side then deletes the kernel object only when no other
 * wrapper (a copy, a view or suggestion that keeps its parent, a session that keeps its base)
 * holds it, and never an object it does not own. A closed object's cell holds 0 and does
 * nothing (close() takes its registration back at once); the action runs at most once.
 */
final class RinCleaner {
    private static final Cleaner CLEANER = Cleaner.create(runnable -> {
        Thread t = new Thread(runnable, "rin-cleaner");
        t.setDaemon(true);
        return t;
    });

    private RinCleaner() {
    }

    /**
     * The reference a wrapped object holds, as the cleaner sees it. It never refers to the
     * object itself, so it does not keep the object reachable.
     */
    static final class Cell implements Runnable {
        /** The wrapper the object holds, or 0; written by the natives with the object's ref. */
        volatile long ref;
        private final LongConsumer drop;
        // Set once in watch, before the object is handed out.
        private Cleaner.Cleanable cleanable;

        Cell(long ref, LongConsumer drop) {
            this.ref = ref;
            this.drop = drop;
        }

        /**
         * Called by close() once destroy returned: the object holds nothing any more, so its
         * registration goes now instead of at a later collection.
         */
        void closed() {
            if (ref == 0 && cleanable != null) {
                cleanable.clean();
            }
        }

        @Override
        public void run() {
            long r = ref;
            ref = 0;
            if (r == 0) {
                return;
            }
            try {
                drop.accept(r);
            } catch (IllegalStateException busy) {
                // A copy of the object shares the wrapper and a call on it is running: the
                // reference is given back after the next collection instead.
                CLEANER.register(new Object(), new Cell(r, drop));
            } catch (Throwable ignored) {
                // The wrapper is gone already: nothing is left to give back.
            }
        }
    }

    /**
     * Registers owner, whose field ref holds ref now; drop gives a reference back (it makes a
     * stand-in of owner's class around the value and destroys it).
     */
    static Cell watch(Object owner, long ref, LongConsumer drop) {
        Cell cell = new Cell(ref, drop);
        cell.cleanable = CLEANER.register(owner, cell);
        return cell;
    }
}

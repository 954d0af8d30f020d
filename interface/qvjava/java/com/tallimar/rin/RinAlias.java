package com.tallimar.rin;

/** One global alias of a base field: "to" stands for "from" at a penalty. */
public class RinAlias {
    /** The text the alias stands for; null for a stand-alone alias. */
    public String to;
    /** The alias text. */
    public String from;
    /** The penalty of the alias. */
    public byte penalty;

    /** An alias with no texts and penalty 0. */
    public RinAlias() {
    }

    /** An alias: to stands for from at penalty. */
    public RinAlias(String to, String from, byte penalty) {
        this.to = to;
        this.from = from;
        this.penalty = penalty;
    }
}

package com.tallimar.rin;

/** One global alias of a base field: "to" stands for "from" at a penalty. */
public class RinAlias {
    public String to;
    public String from;
    public byte penalty;

    public RinAlias() {
    }

    public RinAlias(String to, String from, byte penalty) {
        this.to = to;
        this.from = from;
        this.penalty = penalty;
    }
}

"""The Levenshtein distance in characters, shared by the benchmark scripts."""


def levenshtein(a, b):
    """Insertions, deletions and substitutions that turn a into b."""
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]

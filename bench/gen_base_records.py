#!/usr/bin/python3
"""Writes the records of bench_base_build: N lines of 8 TAB-separated fields.

    gen_base_records.py N OUTPUT

Fields: first name, last name, street, house number, postcode, city, e-mail
address, year of birth. Names and cities come from the de_DE lists of
python3-fake-factory, streets from last names and its street suffixes; they are
drawn with Python's seeded random (the library's own generator is far too slow
for a million records), with skewed frequencies so that some values are common
and most are rare. Postcodes are tied to cities. The seed is fixed: the same N
gives the same file.
"""
import random
import sys

from faker.providers.address.de_DE import Provider as Address
from faker.providers.person.de_DE import Provider as Person

SEED = 33


def skewed(rng, items, power):
    """An item of the list, the first ones far more often than the last."""
    return items[int(len(items) * rng.random() ** power)]


def ascii_part(text):
    table = str.maketrans({"ä": "ae", "ö": "oe", "ü": "ue", "ß": "ss", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", " ": ""})
    return text.translate(table).lower()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_base_records.py N OUTPUT")
    count = int(sys.argv[1])
    rng = random.Random(SEED)
    first_names = sorted(set(Person.first_names))
    last_names = sorted(set(Person.last_names))
    cities = sorted(set(Address.cities))
    suffixes = list(Address.street_suffixes_long)
    rng.shuffle(first_names)
    rng.shuffle(last_names)
    rng.shuffle(cities)
    # Every city has a block of postcodes of its own.
    postcode_base = {city: 1000 + 200 * i for i, city in enumerate(cities)}
    streets = [name + suffix.lower() if rng.random() < 0.5 else name + " " + suffix
               for name in last_names for suffix in suffixes]
    rng.shuffle(streets)
    domains = ["web.de", "gmx.de", "t-online.de", "posteo.de", "mail.de", "example.org"]
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as out:
        for _ in range(count):
            first = skewed(rng, first_names, 2.5)
            last = skewed(rng, last_names, 2.0)
            street = skewed(rng, streets, 1.5)
            house = str(1 + int(120 * rng.random() ** 2))
            if rng.random() < 0.05:
                house += "abc"[rng.randrange(3)]
            city = skewed(rng, cities, 3.0)
            postcode = "%05d" % (postcode_base[city] + int(40 * rng.random() ** 2))
            mail = "%s.%s%d@%s" % (ascii_part(first), ascii_part(last), rng.randrange(100),
                                   skewed(rng, domains, 2.0))
            year = str(1930 + rng.randrange(80))
            out.write("\t".join((first, last, street, house, postcode, city, mail, year)) + "\n")


if __name__ == "__main__":
    main()

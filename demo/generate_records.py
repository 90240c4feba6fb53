#!/usr/bin/env python3
"""Writes the demo records file (demo/records.tsv) and counties (demo/counties.tsv).

Every person, address and callsign here is made up. The output is committed; run this
again only to change the demo data.
"""
import random
from pathlib import Path

HERE = Path(__file__).resolve().parent
rng = random.Random(1994)

FIRST = ["JANE", "JOHN", "MARY", "ROBERT", "LINDA", "JAMES", "SUSAN", "DAVID", "KAREN",
         "PAUL", "NANCY", "MARK", "LISA", "GARY", "ANN", "CARL", "DAN", "EMMA", "FRANK",
         "GRACE", "HENRY", "IRIS", "JACK", "KATE", "LEE", "MIKE", "NORA", "OSCAR", "PEGGY",
         "RALPH", "SARA", "TOM", "VERA", "WALT"]
LAST_RARE = ["ALDERTON", "BRISCOMBE", "CALLOWAY", "DUNSMORE", "ELLWOOD", "FAIRCLOTH",
             "GATTERMAN", "HOLLINGER", "IVERSEN", "JARROW", "KETTERING", "LANGSTAFF",
             "MORROWAY", "NETHERCOTT", "OAKSHOTT", "PENDERGRASS", "QUILLAN", "ROSSITER",
             "STANWYCK", "THORNBURY", "UPCHURCH", "VANTREESE", "WHITLOCK", "YARBOROUGH"]
STREETS = ["MAIN ST", "OAK AVE", "ELM ST", "PINE RD", "MAPLE DR", "CEDAR LN", "HILL RD",
           "LAKE ST", "RIVER RD", "PARK AVE"]
TOWNS = {  # zip prefix -> (city, state)
    "10": ("NEW HAVEN", "NY"), "30": ("PEACHTREE", "GA"), "80": ("SPRINGS", "CO"),
    "60": ("LAKESIDE", "IL"), "94": ("BAYVIEW", "CA"), "02": ("HARBOR", "MA"),
    "73": ("PRAIRIE", "OK"), "98": ("EVERGREEN", "WA"),
}
COUNTIES = {"10001": "HUDSON", "30301": "FULTON", "80901": "EL PASO", "60601": "COOK",
            "94101": "MARIN", "02101": "SUFFOLK", "73101": "OKLAHOMA", "98101": "KING",
            "80902": "EL PASO", "60602": "COOK"}
CLASSES = "TTTTEEGGGANP"

HEADER = ("db callsign class last first middle address city state zip birth_year birth_day "
          "expiry_day expiry_year license_day license_year local_change previous_callsign").split()

records = []
used = set()


def callsign(prefix="K", area=None):
    while True:
        d = area if area is not None else rng.randint(0, 9)
        suffix = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.choice([2, 3])))
        call = f"{prefix}{d}{suffix}"
        if call not in used:
            used.add(call)
            return call


def us(last, first=None, zip_code=None, cls=None, call=None, middle=None, local=0, prev="",
       born=True, dates=True):
    zip_code = zip_code or rng.choice(list(COUNTIES))
    city, state = TOWNS[zip_code[:2]]
    cls = cls or rng.choice(CLASSES)
    call = call or callsign(rng.choice(["K", "W", "N", "KA", "KB", "WA", "AB"]))
    used.add(call)
    first = first if first is not None else rng.choice(FIRST)
    middle = middle if middle is not None else rng.choice("ABCDEFGHJKLMNPRSTW ").strip()
    r = dict(db="US", callsign=call, **{"class": cls}, last=last, first=first, middle=middle,
             address=f"{rng.randint(1, 9999)} {rng.choice(STREETS)}", city=city, state=state,
             zip=zip_code, birth_year="", birth_day="", expiry_day="", expiry_year="",
             license_day="", license_year="", local_change=str(local), previous_callsign=prev)
    if born and cls not in "CMR":
        r["birth_year"] = f"{rng.randint(30, 99):02d}"
        r["birth_day"] = str(rng.randint(1, 365))
    if dates:
        r["license_day"] = str(rng.randint(1, 365))
        r["license_year"] = str(rng.choice([84, 91, 96, 103, 112, 119, 121]))
        r["expiry_day"] = str(rng.randint(1, 365))
        r["expiry_year"] = str(rng.choice([27, 29, 31, 33]))
    records.append(r)
    return r


def ve(last, first, call, postal, cls="B", city="OTTAWA", prov="ON"):
    used.add(call)
    records.append(dict(db="VE", callsign=call, **{"class": cls}, last=last, first=first, middle="",
                        address=f"{rng.randint(1, 999)} {rng.choice(STREETS)}", city=city,
                        state=prov, zip=postal, birth_year="", birth_day="", expiry_day="",
                        expiry_year="", license_day="", license_year="", local_change="0",
                        previous_callsign=""))


# The records the demo requests show.
us("DOE", "JANE", "80901", "E", "N0CALL", "Q")
us("DOE", "JOHN", "80901", "G", "K0DOE", "")
us("DOE JR", "JOHN", "80901", "T", "KA0JRD", "A")
us("DOEBLER", "CARL", "80902", "A", "W0DBL", "")
us("DOEHRING", "DAN", "80902", "T", "N0DHR", "B")
us("HOLLOWAY", "GRACE", "80901", "E", "W1NEW", "M", prev="WA1OLD")
us("PIKES PEAK RADIO CLUB", "", "80901", "C", "W0PPR", "", born=False)
us("FORT CARSON MARS", "", "80902", "M", "K0MIL", "", born=False)
us("COUNTY RACES", "", "80902", "R", "W0RAC", "", born=False)
us("STANWYCK", "PEGGY", "60601", "T", "KB9EDT", "L", local=1)
us("QUILLAN", "OSCAR", "60602", "G", "KB9ADD", "", local=3)
us("NOVAK", "IRIS", "73101", "N", "KA5NOV", "")
us("PRESTON", "WALT", "73101", "P", "N5TPL", "R")

# Several holders of common last names: SMITH lists past the size limit of a name search.
for i in range(24):
    us("SMITH", rng.choice(FIRST))
for i in range(8):
    us("JOHNSON", rng.choice(FIRST), cls="E" if i % 3 == 0 else None)
for i in range(5):
    us("GARCIA", rng.choice(FIRST))

# Zip codes of every reply size: 80901 a few (full reports), 30301 enough for the
# condensed list, 10001 enough for the callsign list.
for i in range(40):
    us(rng.choice(LAST_RARE), zip_code="30301")
for i in range(130):
    us(rng.choice(LAST_RARE), zip_code="10001")
while len(records) < 380:
    us(rng.choice(LAST_RARE), zip_code=rng.choice(["60601", "94101", "02101", "98101", "73101", "60602"]))

# The Canadian database.
ve("TREMBLAY", "MARIE", "VE3ABC", "K1A 0B1", "A")
ve("TREMBLAY", "JEAN", "VE2TRM", "H2X 1Y4", "H", "MONTREAL", "QC")
ve("OTTAWA VALLEY ARC", "", "VE3OVR", "K2P 1L4", "C")
for i in range(50):
    ve(rng.choice(["ROY", "GAGNON", "MACDONALD", "WILSON", "TREMBLAY", "CAMPBELL"]), rng.choice(FIRST),
       callsign(rng.choice(["VE3", "VA3", "VE7"]), area=""), rng.choice(["K1A 0B1", "M5V 2T6", "V6B 1A1"]),
       rng.choice("BBBAH"))

with open(HERE / "records.tsv", "w", newline="\n") as f:
    f.write("\t".join(HEADER) + "\n")
    for r in records:
        f.write("\t".join(r[h] for h in HEADER) + "\n")
with open(HERE / "counties.tsv", "w", newline="\n") as f:
    for z, c in sorted(COUNTIES.items()):
        f.write(f"{z}\t{c}\n")
print(len(records), "records")

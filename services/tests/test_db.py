"""The catalogue database: migrations and imports."""
import json
import sqlite3

import pytest

from qvservices import db as dbm


def test_migrates_an_older_database(tmp_path):
    path = str(tmp_path / "c.db")
    c = sqlite3.connect(path)
    c.execute("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY)")
    c.execute(dbm.MIGRATIONS[0])
    c.execute("INSERT INTO schema_migrations VALUES (1)")
    c.execute("INSERT INTO games (source, downid, name, torrent) VALUES (1, 5, 'Old', 'a5.torrent')")
    c.commit()
    c.close()
    d = dbm.Database("sqlite:///" + path)
    d.migrate()
    assert d.schema_version() == len(dbm.MIGRATIONS)
    g = d.get(1, 5)
    assert g["name"] == "Old" and g["listed"] == 1 and g["position"] == 0
    d.migrate()                                    # again: nothing to do
    assert d.schema_version() == len(dbm.MIGRATIONS)


def test_import_json_and_csv(tmp_path):
    d = dbm.Database("sqlite:///" + str(tmp_path / "c.db"))
    d.migrate()
    (tmp_path / "g.json").write_text(json.dumps({"games": [
        {"id": "A12", "name": "十二", "size": 1000, "torrent": "a12.torrent"},
        {"source": 3, "downid": 12, "name": "C twelve", "listed": 0}]}), encoding="utf-8")
    assert dbm.import_listing(d, str(tmp_path / "g.json")) == 2
    (tmp_path / "g.csv").write_text("id,name,size,apprunname\na12,Renamed,2000,run.exe\n",
                                    encoding="utf-8")
    assert dbm.import_listing(d, str(tmp_path / "g.csv")) == 1
    g = d.get(1, 12)
    assert (g["name"], g["size"], g["apprunname"], g["torrent"]) == ("Renamed", 2000, "run.exe",
                                                                      "a12.torrent")
    assert d.get(3, 12)["name"] == "C twelve"
    assert [x["downid"] for x in d.listed()] == [12]        # c12 is not listed


@pytest.mark.parametrize("record", [
    {"id": "b12", "name": "x"},           # no such source
    {"id": "a", "name": "x"},
    {"source": 1, "downid": -4, "name": "x"},
    {"id": "a1", "name": ""},
    {"id": "a1", "name": "x", "size": "big"},
    {"id": "a1", "name": "x", "colour": "red"},
])
def test_bad_listing_writes_nothing(tmp_path, record):
    d = dbm.Database("sqlite:///" + str(tmp_path / "c.db"))
    d.migrate()
    (tmp_path / "g.json").write_text(json.dumps([{"id": "a99", "name": "fine"}, record]))
    with pytest.raises(dbm.CatalogueError):
        dbm.import_listing(d, str(tmp_path / "g.json"))
    assert d.get(1, 99) is None

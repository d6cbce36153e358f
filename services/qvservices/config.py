"""Settings of the services.

One JSON file (``services.conf.json`` in the state folder, or the file named
by QVS_CONFIG) holds them; every key is optional:

  state_dir     folder of the service's data: files/, logs/, run/ (default:
                the folder holding the settings file)
  database      "sqlite:///<path>" or a PostgreSQL URL
                "postgresql://user@host/dbname" (default: the environment's
                QVS_DATABASE, else <state_dir>/catalogue.db)
  public_url    the catalogue's public base URL ("http://host:port"); links
                in answers use it. Unset: the request's own host.
  update_url    public base URL of the update files (default public_url +
                "/update")
  web_seeds     URLs of web seeds for new torrents (default public_url +
                "/seed/")
  trackers      announce URLs for new torrents
  peers         "address:port" of seeders the box may connect to
  signing_key   path of the update signing key (publishing side only)
  script_validity_days
                how long a signed update script is valid (default 30): the
                longest a replayed old script can hold a box back
"""
import json
import os


class Settings:
    def __init__(self, values=None, path=None):
        values = dict(values or {})
        self.path = path
        base = os.path.dirname(os.path.abspath(path)) if path else os.getcwd()
        self.state_dir = os.path.abspath(values.get("state_dir") or base)
        self.database = (values.get("database") or os.environ.get("QVS_DATABASE") or
                         "sqlite:///" + os.path.join(self.state_dir, "catalogue.db"))
        self.public_url = (values.get("public_url") or "").rstrip("/")
        self.update_url = (values.get("update_url") or "").rstrip("/")
        self.web_seeds = list(values.get("web_seeds") or [])
        self.trackers = list(values.get("trackers") or [])
        self.peers = list(values.get("peers") or [])
        self.signing_key = values.get("signing_key")
        self.raw = values

    # Folders below the state folder.
    def dir(self, *parts):
        return os.path.join(self.state_dir, *parts)

    @property
    def files(self):
        return self.dir("files")

    @property
    def img_dir(self):
        return self.dir("files", "img")

    @property
    def torrent_dir(self):
        return self.dir("files", "torrents")

    @property
    def seed_dir(self):
        return self.dir("files", "seed")

    @property
    def update_dir(self):
        return self.dir("files", "update")

    @property
    def static_dir(self):
        return self.dir("files", "static")

    def ensure_dirs(self):
        for d in (self.img_dir, self.torrent_dir, self.seed_dir, self.update_dir,
                  self.static_dir, self.dir("logs"), self.dir("run")):
            os.makedirs(d, exist_ok=True)

    def save(self, path=None):
        path = path or self.path
        values = dict(self.raw)
        values.update({"state_dir": self.state_dir, "database": self.database,
                       "public_url": self.public_url, "update_url": self.update_url,
                       "web_seeds": self.web_seeds, "trackers": self.trackers,
                       "peers": self.peers})
        if self.signing_key:
            values["signing_key"] = self.signing_key
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(values, f, indent=2)
            f.write("\n")
        os.replace(tmp, path)
        self.path = path


CONFIG_NAME = "services.conf.json"


def load(path=None):
    path = path or os.environ.get("QVS_CONFIG")
    if not path:
        raise SystemExit("no settings: pass --state or set QVS_CONFIG")
    if os.path.isdir(path) or not path.endswith(".json"):
        path = os.path.join(path, CONFIG_NAME)   # a state folder
    values = {}
    if os.path.exists(path):
        with open(path) as f:
            values = json.load(f)
    return Settings(values, path)

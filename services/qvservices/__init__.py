"""Quorvane Box services: the catalogue, the torrents and their seeding, and
the signed self-update files."""

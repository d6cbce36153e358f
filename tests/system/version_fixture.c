// A library that only carries version_fixture.rc.
int version_fixture_marker;

# The browsing tests run the program through its bridge on a catalog set up against s3rver (the
# first-run set-up checks its store); scripts/test-services starts the services before the first test
# and stops them after the last, also when tests fail.
orvel_area_services(browse)

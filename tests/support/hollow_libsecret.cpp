// Deliberately empty: the library only has to be found under libsecret's name and then lack its functions.

// A player's turn: one motion at a time on a player, and a stop() asked
// before the turn does not carry into it.
#ifndef HALVO4_MOTION_PLAYER_TURN_H
#define HALVO4_MOTION_PLAYER_TURN_H

#include "motion_engine.hpp"

namespace halvo::motion {

class PlayerTurn {
public:
    explicit PlayerTurn(Player& player);
    ~PlayerTurn();
    PlayerTurn(const PlayerTurn&) = delete;
    PlayerTurn& operator=(const PlayerTurn&) = delete;

    // False when another motion plays on the player.
    bool taken() const { return taken_; }
    bool stopping() const { return player_.stop_.load(); }
    // The result of a motion refused for that.
    static PlayResult refused();

private:
    Player& player_;
    bool taken_;
};

}  // namespace halvo::motion

#endif
